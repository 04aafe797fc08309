#include "cli/batchsettings.h"

#include "base/filename.h"
#include "base/pathtext.h"
#include "cli/batchfiles.h"
#include "cli/batchmessages.h"
#include "pipeline/textstamp.h"
#include "settings/rules.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vindrel::cli {

QString settingsPath(const CommandLine &line)
{
    return line.settingsFile ? *line.settingsFile : currentFolder() + u'/' + kSettingsFileName;
}

// A run reads the settings file the line names, which must be there, or
// ./Config.ini; without either it has nothing to take the maximum side from,
// and stops unless --max-side gives it. A settings file that is there but
// cannot be read stops the run. On a terminal the run says once which file
// it read.
Settings readSettings(const CommandLine &line, QTextStream &err, bool note)
{
    const QString path = settingsPath(line);
    const bool missing = pathKind(path) == PathKind::Missing;
    if (missing && line.settingsFile)
        throw UsageError(QStringLiteral("cannot read settings file %1: no such file").arg(displayFileName(path)));
    if (missing) {
        if (!givenValue(line, "max-side"))
            throw UsageError(QStringLiteral("no settings: no %1 in %2 and no --max-side; give the maximum side with "
                                            "--max-side N, or a settings file with --settings FILE")
                                 .arg(kSettingsFileName, displayFileName(currentFolder())));
        if (note)
            err << kProgramName << ": no " << kSettingsFileName << " in " << displayFileName(currentFolder())
                << "; the built-in settings with the options given\n";
        return Settings();
    }
    QString unreadable;
    const Settings settings = loadSettings(path, &unreadable);
    if (!unreadable.isEmpty())
        throw UsageError(QStringLiteral("cannot read settings file %1: %2").arg(displayFileName(path), unreadable));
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
    output.folder = settings.savePath.isEmpty() ? settings.savePath : absolutePath(settings.savePath);
    // The window's suffix field starts as "_" and is never stored; an empty
    // suffix means that default too.
    const std::optional<QString> suffix = givenValue(line, "suffix");
    output.suffix = suffix && !suffix->isEmpty() ? *suffix : kDefaultSuffix;
    output.format = line.png ? OutputFormat::Png : OutputFormat::Jpeg;
    output.coding = fileCodingFrom(settings);
    // Exiv2 writes no standard EXIF chunk into a PNG file: rather than lose the
    // author and the rights without a word, the run does not start.
    if (line.png && output.coding.metadata.kept != MetadataKept::None)
        throw UsageError(QStringLiteral("--png files carry no metadata, but the %1 keep it (%2); give --metadata none")
                             .arg(givenValue(line, "metadata") ? QStringLiteral("options") : QStringLiteral("settings"),
                                  QLatin1String(kMetadataNames[int(output.coding.metadata.kept)])));
    output.skipExisting = line.skipExisting;
    return output;
}

// Saving into a folder needs one that is there, is a folder and can be
// written; told before any photo is read.
void checkOutputFolder(const OutputSettings &output)
{
    if (output.besideSource)
        return;
    if (output.folder.isEmpty())
        throw UsageError(QStringLiteral("no output folder: the settings save into a folder (Save/SelfPath=0) but "
                                        "name none (Save/Path); give --out DIR or --suffix TEXT"));
    const QByteArray name = encodeFileName(output.folder);
    struct stat info;
    QString why;
    if (::stat(name.constData(), &info) != 0)
        why = englishText(reasonOfSystemError(errno, ErrorReason::ReadFailed), systemErrorDetail(errno));
    else if (!S_ISDIR(info.st_mode))
        why = QStringLiteral("not a folder");
    else if (::faccessat(AT_FDCWD, name.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        why = englishText(reasonOfSystemError(errno, ErrorReason::WriteFailed), systemErrorDetail(errno));
    if (!why.isEmpty())
        throw UsageError(QStringLiteral("cannot save into %1: %2").arg(displayFileName(output.folder), why));
}

QString settingsLogoPath(const QString &logo, const CommandLine &line)
{
    if (logo.isEmpty() || logo.startsWith(u'/'))
        return logo;
    return withTrailingSeparator(dirOf(absolutePath(settingsPath(line)))) + logo;
}

// A logo must load, whether --logo or the settings file names it; --no-logo
// has emptied the settings file's name.
Logo loadLogo(const Settings &settings, const CommandLine &line)
{
    if (const std::optional<QString> named = givenValue(line, "logo")) {
        try {
            return Logo::load(*named);
        } catch (const Error &e) {
            throw UsageError(QStringLiteral("cannot load logo %1: %2").arg(displayFileName(*named), englishText(e)));
        }
    }
    const QString path = settingsLogoPath(settings.logoFileName, line);
    if (path.isEmpty())
        return Logo();
    try {
        return Logo::load(path);
    } catch (const Error &e) {
        throw UsageError(QStringLiteral("cannot load logo %1 (named by %2): %3; give --no-logo to run without it")
                             .arg(displayFileName(path), displayFileName(settingsPath(line)), englishText(e)));
    }
}

// A text line is drawn in its own font or not at all: without the font the run stops
// before any photo is read (a font --text-font names was checked as it was read).
void checkTextFont(const Settings &settings, const CommandLine &line)
{
    const TextStampSettings text = composeSettingsFrom(settings).text;
    if (text.line.trimmed().isEmpty() || isFontInstalled(text.font))
        return;
    const QString from = settings.textFont.isEmpty() || settings.textFont == kDefaultTextFont
                             ? QStringLiteral("the default font; Debian's fonts-dejavu-core holds it")
                             : QStringLiteral("named by %1").arg(displayFileName(settingsPath(line)));
    throw UsageError(QStringLiteral("cannot draw the text line: no font '%1' is installed (%2); give --text-font "
                                    "FAMILY (fc-list : family lists them) or --no-text")
                         .arg(text.font, from));
}

} // namespace vindrel::cli
