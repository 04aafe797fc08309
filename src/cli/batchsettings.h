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

// The composition the window would make with these settings and options.
ComposeSettings composeSettings(const Settings &settings, const CommandLine &line);

// Where and how the photos are saved, from these settings and options.
OutputSettings outputSettings(const Settings &settings, const CommandLine &line);

// The logo the options or the settings name, warning on err when the settings' one cannot load; throws UsageError.
Logo loadLogo(const Settings &settings, const CommandLine &line, QTextStream &err);

} // namespace vindrel::cli
