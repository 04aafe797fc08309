#pragma once

#include "base/error.h"

#include <QString>

// The words vindrel-batch speaks: English, one wording per reason, whatever
// language the window's messages are in.
namespace vindrel::cli {

// The reason in the command's words ("permission denied", "cut short").
QString reasonWords(ErrorReason reason);

// An error as the command tells it: its reason's words and, when it says
// more, the library's or system's own words in brackets; an error of no
// known reason and no detail gives its message.
QString englishText(const Error &error);

// The same for a reason and a detail given apart.
QString englishText(ErrorReason reason, const QString &detail);

} // namespace vindrel::cli
