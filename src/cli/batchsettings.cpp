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

Settings withOptions(const Settings &settings, const CommandLine &line)
{
    Settings laid = settings;
    for (const GivenOption &given : line.settingOptions) {
        const SettingField &field = *given.field;
        if (!given.opposite) {
            field.option.read(field, laid, "--" + QString::fromLatin1(field.option.name), given.value);
        } else if (field.text) {
            (laid.*field.text).clear();
        } else if (field.flag) {
            laid.*field.flag = false;
        }
    }
    return laid;
}

OutputSettings outputSettings(const Settings &settings, const CommandLine &line)
{
    OutputSettings output;
    output.besideSource = settings.selfPath;
    output.folder = settings.savePath;
    // The window's suffix field starts as "_" and is never stored; an empty
    // suffix means that default too.
    const std::optional<QString> suffix = givenValue(line, "suffix");
    output.suffix = suffix && !suffix->isEmpty() ? *suffix : kDefaultSuffix;
    output.format = line.png ? OutputFormat::Png : OutputFormat::Jpeg;
    output.skipExisting = line.skipExisting;
    return output;
}

// A logo named on the command line must load; one named by the settings file
// is left out with a warning when it cannot be loaded, as the window does
// (--no-logo has emptied that name).
Logo loadLogo(const Settings &settings, const CommandLine &line, QTextStream &err)
{
    if (const std::optional<QString> named = givenValue(line, "logo")) {
        try {
            return Logo::load(*named);
        } catch (const Error &e) {
            throw UsageError(QStringLiteral("cannot load logo %1: %2").arg(displayFileName(*named), e.message()));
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
