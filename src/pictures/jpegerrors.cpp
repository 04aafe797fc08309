#include "pictures/jpegerrors.h"

namespace vindrel {

namespace {

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    auto *errors = reinterpret_cast<JpegErrors *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->text);
    std::longjmp(errors->jump, 1);
}

void ignoreMessage(j_common_ptr, int) { }

// Level -1 is a warning; levels 0 and up are trace notes, never shown.
void failOnWarning(j_common_ptr cinfo, int level)
{
    if (level < 0)
        errorExit(cinfo);
}

} // namespace

jpeg_error_mgr *useJpegErrors(JpegErrors &errors, JpegErrors::Warnings warnings)
{
    jpeg_std_error(&errors.pub);
    errors.pub.error_exit = errorExit;
    errors.pub.emit_message = warnings == JpegErrors::Warnings::Fail ? failOnWarning : ignoreMessage;
    errors.text[0] = '\0';
    return &errors.pub;
}

} // namespace vindrel
