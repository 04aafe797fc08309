#pragma once

#include "cli/batchoptions.h"

#include <QString>

namespace vindrel::cli {

// The --help text, showing the defaults the settings file this line names would give.
QString helpText(const CommandLine &line);

} // namespace vindrel::cli
