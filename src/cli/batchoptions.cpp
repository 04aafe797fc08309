#include "cli/batchoptions.h"

#include "cli/batchfiles.h"
#include "settings/settingsfile.h"
#include "settings/spinnumber.h"

#include <QCommandLineParser>

namespace vindrel::cli {

namespace {

QString withDefault(const QString &description, const QString &value)
{
    return value.isEmpty() ? description : description + QStringLiteral(" (default: %1)").arg(value);
}

QString withDefault(const char *description, const QString &value)
{
    return withDefault(QString::fromUtf8(description), value);
}

// "what (min to max)"
QString withRange(const char *what, IntRange range)
{
    return QStringLiteral("%1 (%2 to %3)").arg(QString::fromUtf8(what)).arg(range.min).arg(range.max);
}

// Numbers are read as the window's fields read them, hexadecimal forms included.
int numberValue(const QString &option, const QString &value)
{
    const std::optional<int> number = parseSpinNumber(value);
    if (!number)
        throw UsageError(QStringLiteral("%1: not a number: '%2'").arg(option, value));
    return *number;
}

int cornerValue(const QString &option, const QString &value)
{
    for (int corner = 0; corner < kCornerCount; ++corner) {
        if (value.compare(QLatin1String(kCornerNames[corner]), Qt::CaseInsensitive) == 0)
            return corner;
    }
    const std::optional<int> number = parseSpinNumber(value);
    if (!number || cornerOrNone(*number) < 0)
        throw UsageError(QStringLiteral("%1: not a corner: '%2'").arg(option, value));
    return *number;
}

std::pair<int, int> marginsValue(const QString &option, const QString &value)
{
    const QStringList parts = value.split(u',');
    if (parts.size() != 2)
        throw UsageError(QStringLiteral("%1: expected X,Y: '%2'").arg(option, value));
    return {numberValue(option, parts[0]), numberValue(option, parts[1])};
}

// The parser's own error, in the words the command has always used for an unknown option.
QString parseErrorText(const QCommandLineParser &parser)
{
    const QStringList unknown = parser.unknownOptionNames();
    if (unknown.isEmpty())
        return parser.errorText();
    const QString &name = unknown.first();
    return QStringLiteral("unknown option %1%2").arg(name.size() == 1 ? "-" : "--", name);
}

std::optional<QString> valueOf(const QCommandLineParser &parser, const QString &name)
{
    return parser.isSet(name) ? std::optional<QString>(parser.value(name)) : std::nullopt;
}

std::optional<int> numberOf(const QCommandLineParser &parser, const QString &name)
{
    const std::optional<QString> value = valueOf(parser, name);
    return value ? std::optional<int>(numberValue("--" + name, *value)) : std::nullopt;
}

} // namespace

// Every option; with defaults, each description ends with the value used when
// the option is not given.
QList<QCommandLineOption> optionTable(const HelpDefaults &d)
{
    using O = QCommandLineOption;
    return {
        O("settings", withDefault("read settings from FILE instead of ./" + kSettingsFileName, d.settings), "FILE"),
        O("max-side", withDefault(withRange("maximum side", kMaxSideRange), d.maxSide), "N"),
        O("no-enlarge", "leave a photo already within the maximum side at its size (the settings' ShrinkOnly=1 "
                        "does the same)"),
        O("logo", withDefault("logo picture", d.logo), "FILE"),
        O("no-logo", "no logo"),
        O("corner", withDefault("top-left, top-right, bottom-right, bottom-left, or 0 to 3", d.corner), "C"),
        O("margins", withDefault("margins in pixels (negative allowed)", d.margins), "X,Y"),
        O("logo-size", withDefault(withRange("logo size in percent", kLogoSizeRange), d.logoSize), "P"),
        O("suffix", withDefault("save beside each photo, TEXT appended to the name", d.suffix), "TEXT"),
        O("out", withDefault("save into DIR", d.out), "DIR"),
        O("keep-tree", "with --out: save a photo found in a folder PATH at its place below that folder "
                       "(subfolders made in DIR); a photo named directly goes to DIR itself"),
        O("skip-existing", "skip a photo whose output name (without a _1 counter) is taken already; "
                           "a skipped photo is not a failure"),
        O("files-from", "read more PATHs from FILE, one a line ('-': standard input); empty lines are ignored", "FILE"),
        O({"0", "null"}, "the --files-from names end with a NUL byte, not a line break (find -print0)"),
        O("report",
          "write one JSON line per photo to FILE ('-': standard output, the progress then goes to "
          "standard error)",
          "FILE"),
        O("png", "lossless PNG files instead of JPEG"),
        O("jobs", withDefault("photos worked on at once", d.jobs), "N"),
        O({"q", "quiet"}, "no progress output"),
        O("version", "print the version and exit"),
        O({"h", "help"}, "print this help and exit"),
    };
}

// Options may stand between paths; "--" makes everything after it a path; a
// long option's value may follow it after "="; of two options that say the
// opposite (--logo, --no-logo) the last one counts. --help and --version
// answer whatever else the line holds.
CommandLine parseArguments(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.addOptions(optionTable());
    const bool parsed = parser.parse(QStringList{kProgramName} + arguments);
    CommandLine line;
    line.help = parser.isSet("help");
    line.version = parser.isSet("version");
    if (line.help || line.version) {
        line.settingsFile = valueOf(parser, "settings");
        return line;
    }
    if (!parsed)
        throw UsageError(parseErrorText(parser));

    line.settingsFile = valueOf(parser, "settings");
    line.maxSide = numberOf(parser, "max-side");
    const QStringList names = parser.optionNames();
    line.noLogo = names.lastIndexOf("no-logo") > names.lastIndexOf("logo");
    if (!line.noLogo)
        line.logo = valueOf(parser, "logo");
    if (const std::optional<QString> corner = valueOf(parser, "corner"))
        line.corner = cornerValue("--corner", *corner);
    if (const std::optional<QString> margins = valueOf(parser, "margins"))
        line.margins = marginsValue("--margins", *margins);
    line.logoSize = numberOf(parser, "logo-size");
    line.suffix = valueOf(parser, "suffix");
    // Absolute, so that the lines and the report name every output in full.
    if (const std::optional<QString> out = valueOf(parser, "out"))
        line.out = out->isEmpty() ? *out : absolutePath(*out);
    line.keepTree = parser.isSet("keep-tree");
    line.skipExisting = parser.isSet("skip-existing");
    line.noEnlarge = parser.isSet("no-enlarge");
    line.filesFrom = valueOf(parser, "files-from");
    line.nulSeparated = parser.isSet("null");
    line.report = valueOf(parser, "report");
    line.png = parser.isSet("png");
    if (const std::optional<int> jobs = numberOf(parser, "jobs")) {
        if (*jobs < 1)
            throw UsageError(QStringLiteral("--jobs: must be at least 1"));
        line.jobs = *jobs;
    }
    line.quiet = parser.isSet("quiet");
    line.paths = parser.positionalArguments();

    if (line.out && line.suffix)
        throw UsageError(QStringLiteral("--out and --suffix cannot be used together"));
    if (line.keepTree && !line.out)
        throw UsageError(QStringLiteral("--keep-tree needs --out"));
    if (line.nulSeparated && !line.filesFrom)
        throw UsageError(QStringLiteral("-0 needs --files-from"));
    if (line.paths.isEmpty() && !line.filesFrom)
        throw UsageError(QStringLiteral("no photo or folder given"));
    return line;
}

} // namespace vindrel::cli
