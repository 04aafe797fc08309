#pragma once

#include <QString>
#include <csetjmp>
#include <cstddef>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

namespace vindrel {

// The one libjpeg error manager of the program, for readers and writers.
//
// libjpeg reports a fatal error through error_exit, which must not return,
// and it is C code, so no C++ exception may cross it: error_exit keeps the
// library's own text (format_message) and long-jumps to `jump`. Every caller
// therefore calls setjmp(errors.jump) itself, in a frame that holds no object
// with a destructor, before each libjpeg call that may fail, and on the jump
// reads message(). A session struct holding the jpeg_*_struct and these
// JpegErrors is trivially destructible, so the jump may leave it behind.
struct JpegErrors {
    // How warnings (libjpeg's corrupt-data notes: a premature end, damaged
    // segments, which it decodes as grey) are taken.
    enum class Warnings {
        Ignore, // silently (a writer's notes are never about damage)
        Fail,   // as fatal errors: a picture must decode whole
        // Noted: the first one's text is kept in firstWarning and the decode
        // goes on, as a damaged photo the user chose to keep needs. A premature
        // end of the file still fails (a cut file is never kept), and so does
        // the kMaxNotedWarnings-th warning, as libvips' JPEG loader does.
        Note,
    };
    static constexpr long kMaxNotedWarnings = 100;

    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
    char firstWarning[JMSG_LENGTH_MAX];

    // The library's message for the last error, as text.
    QString message() const { return QString::fromLocal8Bit(text); }
    // True when the last error is the file ending before its picture does
    // (a warning that Fail and Note turn into an error).
    bool endedEarly() const;
};

// Prepares errors and returns the manager to store in cinfo.err.
jpeg_error_mgr *useJpegErrors(JpegErrors &errors, JpegErrors::Warnings warnings);

// Changes how the warnings of a manager prepared by useJpegErrors are taken
// from now on.
void takeJpegWarnings(JpegErrors &errors, JpegErrors::Warnings warnings);

} // namespace vindrel
