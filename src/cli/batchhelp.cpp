/*
 * Builds the --help text around the option list that QCommandLineParser formats. helpDefaults
 * loads the settings file the command line names, so the defaults shown are those a run would
 * start from. helpText then swaps the parser's usage line for the command's own and appends the
 * notes, with the photo formats filled in. A settings file that cannot be loaded does not stop the
 * help; it is mentioned there instead.
 */
#include "cli/batchhelp.h"

#include "base/filename.h"
#include "cli/batchfiles.h"
#include "cli/batchsettings.h"
#include "pictures/photoformat.h"

#include <QCommandLineParser>

namespace vindrel::cli {

namespace {

const char kUsageLine[] = "Usage: vindrel-batch [OPTIONS] PATH...";

// The %1 stands on its own because the text put there brings its own line break. Any other %
// followed by a digit would also count as a place marker for arg.
const char kHelpAfterOptions[] = "\n"
                                 "Options override the settings file, which is never written. A PATH given\n"
                                 "directly (as an argument or in a --files-from list) that is missing or not a\n"
                                 "photo is named in the skipped list and makes the exit status 1; in a folder,\n"
                                 "only photos are looked at. A photo smaller than 64 x 64 is skipped.\n"
                                 "%1"
                                 "\n"
                                 "Exit status: 0 every listed photo saved (or skipped by --skip-existing),\n"
                                 "1 some failed or a path given directly was missing or not a photo,\n"
                                 "2 usage error.\n"
                                 "\n"
                                 "Examples:\n"
                                 "  vindrel-batch --max-side 2000 --logo logo.png --corner bottom-right ~/Photos/2024\n"
                                 "  find /archive -iname '*.jpg' -print0 |\n"
                                 "    vindrel-batch -0 --files-from - --out /web --skip-existing --report run.json\n";

// What --help shows as each option's default, read from the settings file the
// line names (or ./Config.ini) when it can be read.
HelpDefaults helpDefaults(const CommandLine &line)
{
    const QString path = settingsPath(line);
    QString unreadable;
    // A missing path or a folder is not tried at all, which later separates "none found" from
    // "cannot be read".
    const bool readable = pathKind(path) == PathKind::Other;
    Settings settings = readable ? loadSettings(path, &unreadable) : Settings();
    // Drops whatever a failed load returned, so the values shown match the words "built-in
    // defaults".
    if (!unreadable.isEmpty())
        settings = Settings();
    const bool used = readable && unreadable.isEmpty();
    HelpDefaults d;
    // Three outcomes: a loaded file is shown by its absolute path, one that failed to load by its
    // name as given, and otherwise none was found.
    d.settings = used       ? absolutePath(path)
                 : readable ? QStringLiteral("%1 cannot be read, built-in defaults").arg(displayFileName(path))
                            : QStringLiteral("none found, built-in defaults");
    d.values = settings;
    d.jobs = QString::number(defaultJobs());
    return d;
}

} // namespace

QString helpText(const CommandLine &line)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Fits photos to a maximum side, stamps a logo and saves each one under a new name.\n"
                       "Each PATH is a photo or a folder (searched with its subfolders)."));
    parser.addOptions(optionTable(helpDefaults(line)));
    parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("a photo or a folder"),
                                 QStringLiteral("PATH..."));
    // The usage line comes first in the parser's text; replacing up to the first line break keeps
    // the break itself.
    QString text = parser.helpText();
    // The parser names the program after the running file; the usage line names the command.
    text.replace(0, text.indexOf(u'\n'), QLatin1String(kUsageLine));
    // Both texts go in through one arg call, so a "%2" inside the first would not be taken for a
    // place marker.
    const QString formats = QStringLiteral("Photos are %1, told by content;\na folder is scanned for %2.\n")
                                .arg(photoFormatNames(QStringLiteral("or")), scanMasksText());
    return text + QString::fromLatin1(kHelpAfterOptions).arg(formats);
}

} // namespace vindrel::cli
