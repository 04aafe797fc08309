#include "cli/batchsettings.h"

#include "base/filename.h"
#include "cli/batchfiles.h"
#include "settings/rules.h"

namespace vindrel::cli {

QString settingsPath(const CommandLine &line)
{
    return line.settingsFile ? *line.settingsFile : currentFolder() + u'/' + kSettingsFileName;
}

// The settings file the command line names must be there and readable; the
// default one may be missing (the defaults then apply, as in the window), and
// one that is there but cannot be read is named with the reason before the
// defaults are used. On a terminal the run says once which file it read.
Settings readSettings(const CommandLine &line, QTextStream &err, bool note)
{
    const QString path = settingsPath(line);
    const bool missing = pathKind(path) == PathKind::Missing;
    if (missing && line.settingsFile)
        throw UsageError(QStringLiteral("cannot read settings file %1: no such file").arg(displayFileName(path)));
    if (missing) {
        if (note)
            err << kProgramName << ": no " << kSettingsFileName << " in " << displayFileName(currentFolder())
                << "; using the default settings\n";
        return Settings();
    }
    QString unreadable;
    const Settings settings = loadSettings(path, &unreadable);
    if (!unreadable.isEmpty()) {
        if (line.settingsFile)
            throw UsageError(QStringLiteral("cannot read settings file %1: %2").arg(displayFileName(path), unreadable));
        err << kProgramName << ": warning: cannot read " << displayFileName(path) << ": " << unreadable
            << "; using the default settings\n";
        return Settings();
    }
    if (note)
        err << kProgramName << ": settings from " << displayFileName(absolutePath(path)) << '\n';
    return settings;
}

ComposeSettings composeSettings(const Settings &settings, const CommandLine &line)
{
    return composeSettingsFrom(line.maxSide.value_or(settings.widthHeight), line.logoSize.value_or(settings.zoom),
                               line.margins ? line.margins->first : settings.marginX,
                               line.margins ? line.margins->second : settings.marginY,
                               line.corner.value_or(settings.position), settings.shrinkOnly || line.noEnlarge);
}

OutputSettings outputSettings(const Settings &settings, const CommandLine &line)
{
    OutputSettings output;
    output.besideSource = settings.selfPath;
    output.folder = settings.savePath;
    if (line.out) {
        output.besideSource = false;
        output.folder = *line.out;
    }
    if (line.suffix)
        output.besideSource = true;
    // The window's suffix field starts as "_" and is never stored; an empty
    // suffix means that default too.
    output.suffix = line.suffix && !line.suffix->isEmpty() ? *line.suffix : kDefaultSuffix;
    output.format = line.png ? OutputFormat::Png : OutputFormat::Jpeg;
    output.skipExisting = line.skipExisting;
    return output;
}

// A logo named on the command line must load; one named by the settings file
// is left out with a warning when it cannot be loaded, as the window does.
Logo loadLogo(const Settings &settings, const CommandLine &line, QTextStream &err)
{
    if (line.noLogo)
        return Logo();
    if (line.logo) {
        try {
            return Logo::load(*line.logo);
        } catch (const Error &e) {
            throw UsageError(QStringLiteral("cannot load logo %1: %2").arg(displayFileName(*line.logo), e.message()));
        }
    }
    if (settings.logoFileName.isEmpty())
        return Logo();
    try {
        return Logo::load(settings.logoFileName);
    } catch (const Error &e) {
        err << kProgramName << ": warning: cannot load logo " << settings.logoFileName << ": " << e.message()
            << "; going on without a logo\n";
        return Logo();
    }
}

} // namespace vindrel::cli
