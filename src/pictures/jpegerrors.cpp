#include "pictures/jpegerrors.h"

#include <cstring>

#include <jerror.h>

namespace vindrel {

namespace {

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    auto *errors = reinterpret_cast<JpegErrors *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->text);
    std::longjmp(errors->jump, 1);
}

void ignoreMessage(j_common_ptr, int) { }

// Level -1 is a warning; levels 0 and up are trace notes, never shown. A JFIF
// revision this libjpeg does not know tells nothing of the picture's data,
// which decodes as it should: that warning is not damage.
bool isDamage(j_common_ptr cinfo, int level)
{
    const int code = cinfo->err->msg_code;
    return level < 0 && code != JWRN_JFIF_MAJOR;
}

void failOnWarning(j_common_ptr cinfo, int level)
{
    if (isDamage(cinfo, level))
        errorExit(cinfo);
}

void noteWarning(j_common_ptr cinfo, int level)
{
    if (!isDamage(cinfo, level))
        return;
    auto *errors = reinterpret_cast<JpegErrors *>(cinfo->err);
    const long count = ++cinfo->err->num_warnings;
    if (count == 1)
        (*cinfo->err->format_message)(cinfo, errors->firstWarning);
    if (errors->endedEarly())
        errorExit(cinfo);
    // Too damaged to keep: the failure is told by the first damage, as the rest follows from it.
    if (count >= JpegErrors::kMaxNotedWarnings) {
        std::memcpy(errors->text, errors->firstWarning, sizeof errors->text);
        std::longjmp(errors->jump, 1);
    }
}

} // namespace

bool JpegErrors::endedEarly() const
{
    return pub.msg_code == JWRN_JPEG_EOF;
}

jpeg_error_mgr *useJpegErrors(JpegErrors &errors, JpegErrors::Warnings warnings)
{
    jpeg_std_error(&errors.pub);
    errors.pub.error_exit = errorExit;
    takeJpegWarnings(errors, warnings);
    errors.text[0] = '\0';
    errors.firstWarning[0] = '\0';
    return &errors.pub;
}

void takeJpegWarnings(JpegErrors &errors, JpegErrors::Warnings warnings)
{
    switch (warnings) {
    case JpegErrors::Warnings::Ignore: errors.pub.emit_message = ignoreMessage; break;
    case JpegErrors::Warnings::Fail: errors.pub.emit_message = failOnWarning; break;
    case JpegErrors::Warnings::Note: errors.pub.emit_message = noteWarning; break;
    }
}

} // namespace vindrel
