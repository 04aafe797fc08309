#pragma once

#include "cli/batchoptions.h"
#include "pipeline/composer.h"
#include "pipeline/logo.h"
#include "pipeline/outputfile.h"
#include "settings/settingsfile.h"

#include <QString>
#include <QTextStream>

// The options laid over the settings file, which is never written.
namespace vindrel::cli {

// The settings file a run reads: the one --settings names, or ./Config.ini.
QString settingsPath(const CommandLine &line);

// Reads the run's settings file, warning on err (and, with note, naming the file); throws UsageError.
Settings readSettings(const CommandLine &line, QTextStream &err, bool note);

// A copy of the settings with the line's options laid over it: what the window
// would hold with the same choices made in it.
Settings withOptions(const Settings &settings, const CommandLine &line);

// Where and how the photos are saved, from these settings (the options laid over them) and
// the line's suffix.
OutputSettings outputSettings(const Settings &settings, const CommandLine &line);

// The logo these settings (the options laid over them) name, warning on err when the settings
// file's one cannot load; one named by --logo must load: throws UsageError.
Logo loadLogo(const Settings &settings, const CommandLine &line, QTextStream &err);

} // namespace vindrel::cli
