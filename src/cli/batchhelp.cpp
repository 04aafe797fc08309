/*
 * Builds the text that --help prints. helpDefaults finds the settings file the run would use and
 * turns its values into the defaults shown beside the options; helpText gives them to a
 * QCommandLineParser, used here only to lay out the option list, then replaces its first line and
 * adds the closing notes. A missing or unreadable settings file changes what is shown but does not
 * stop the help.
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

// %1 is filled in by helpText with the paragraph on photo formats. QString::arg takes a percent
// sign followed by a digit as a place marker, so other text here must not hold one; the signs in
// "2%,2%" are followed by a comma and a space and stay as they are. The text is read as UTF-8
// because of the © in the example.
const char kHelpAfterOptions[] =
    "\n"
    "Options override the settings file, which is never written; without one (and\n"
    "without --settings) --max-side must be given. A logo the settings name that\n"
    "cannot be loaded stops the run unless --no-logo; a relative one is taken from\n"
    "the settings file's folder.\n"
    "A text line (--text) is laid out by Pango in the font fontconfig finds by its\n"
    "family name; a font that is not installed stops the run (it is never\n"
    "replaced), and letters the font has no glyph for are taken from another font,\n"
    "with a warning. {year} is the year the run starts in (SOURCE_DATE_EPOCH's,\n"
    "when set). The stamp's settings a file leaves out are the defaults shown.\n"
    "%1"
    "Files this program wrote are never taken for photos: each output carries the\n"
    "extended attribute user.vindrel.source (the hash of its photo); without it, a\n"
    "file named as an output of a photo beside it that begins as an output does.\n"
    "\n"
    "Each photo or path ends with a status, in its line and in the report:\n"
    "  saved      saved under a new name (two photos of one output name: both,\n"
    "             the second with a counter, and a note says so)\n"
    "  exists     --skip-existing found an output made from it\n"
    "  missing    nothing under the name given\n"
    "  not-photo  no photo format (reason_code not-photo or not-a-file), smaller\n"
    "             than 64 x 64 (too-small), or an output of this program (own-output)\n"
    "  failed     could not be read or saved; reason_code says why (permission,\n"
    "             damaged, cut-short, too-large, no-space, ...)\n"
    "A report line holds source, output, status, reason and reason_code; when a\n"
    "report holds several lines for one source (--report-append), the last wins.\n"
    "\n"
    "Exit status: 0 every listed photo saved or existing, 1 some failed, a path\n"
    "given directly was missing or not a photo, or the report could not be\n"
    "written, 2 usage error (nothing done).\n"
    "\n"
    "Examples:\n"
    "  vindrel-batch --max-side 2000 --logo logo.png --corner bottom-right ~/Photos/2024\n"
    "  vindrel-batch --max-side 1600 --logo logo.png --logo-size 10 --logo-size-of long-side\n"
    "    --margins 2%,2% --logo-opacity 70 --text '© {year} Anna K.' --text-place bottom-left .\n"
    "  find /archive -iname '*.jpg' -print0 |\n"
    "    vindrel-batch -0 --files-from - -o /web --skip-existing --report run.json\n";

// What --help shows as each option's default, read from the settings file the
// line names (or ./Config.ini) when it can be read.
HelpDefaults helpDefaults(const CommandLine &line)
{
    const QString path = settingsPath(line);
    QString unreadable;
    // A missing path or a folder counts as no settings file, and loadSettings is then not called.
    const bool readable = pathKind(path) == PathKind::Other;
    Settings settings = readable ? loadSettings(path, &unreadable) : Settings();
    // After a failed load, the values it returned are dropped, so the help shows the built-in
    // defaults and not a mixture.
    if (!unreadable.isEmpty())
        settings = Settings();
    const bool used = readable && unreadable.isEmpty();
    HelpDefaults d;
    // Three cases: the absolute path of a file that was read, a note that the file is there but
    // cannot be read, or a note that there is none. In the last two settingsMissing is set as
    // well.
    d.settings = used       ? absolutePath(path)
                 : readable ? QStringLiteral("%1 cannot be read").arg(displayFileName(path))
                            : QStringLiteral("none found: give --max-side");
    d.values = settings;
    d.settingsMissing = !used;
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
    // The option table is built from the defaults just found, so the descriptions depend on the
    // folder the command runs in and on --settings.
    parser.addOptions(optionTable(helpDefaults(line)));
    parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("a photo or a folder"),
                                 QStringLiteral("PATH..."));
    QString text = parser.helpText();
    // The parser names the program after the running file; the usage line names the command.
    text.replace(0, text.indexOf(u'\n'), QLatin1String(kUsageLine));
    // The paragraph ends with an empty line of its own, because kHelpAfterOptions goes on with the
    // next paragraph right after %1.
    const QString formats = QStringLiteral("Photos are %1, told by content;\na folder is scanned for %2.\n\n")
                                .arg(photoFormatNames(QStringLiteral("or")), scanMasksText());
    return text + QString::fromUtf8(kHelpAfterOptions).arg(formats);
}

} // namespace vindrel::cli
