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

// Reads the run's settings file (with note, naming it on err); throws UsageError
// when it cannot, or when there is none and no --max-side.
Settings readSettings(const CommandLine &line, QTextStream &err, bool note);

// A copy of the settings with the line's options laid over it: what the window
// would hold with the same choices made in it.
Settings withOptions(const Settings &settings, const CommandLine &line);

// Where and how the photos are saved, from these settings (the options laid over them) and
// the line's suffix. Throws UsageError when PNG files are to keep metadata.
OutputSettings outputSettings(const Settings &settings, const CommandLine &line);

// Throws UsageError unless the output settings' folder (when saving into one)
// is there, is a folder and can be written.
void checkOutputFolder(const OutputSettings &output);

// The logo path a settings file names, a relative one taken from that file's folder.
QString settingsLogoPath(const QString &logo, const CommandLine &line);

// The logo these settings (the options laid over them) name; one that cannot
// load, named by --logo or by the settings file, throws UsageError.
Logo loadLogo(const Settings &settings, const CommandLine &line);

// Throws UsageError when these settings stamp a text line in a font that is not installed.
void checkTextFont(const Settings &settings, const CommandLine &line);

} // namespace vindrel::cli
