/*
 * Builds the option table for QCommandLineParser and turns the arguments into a checked
 * CommandLine. The settings' options come from fieldsWithOptions(), both when the table is built
 * and when the line is read; the others are written out in optionTable() and fetched by name in
 * parseArguments(), so a new one needs an entry in both. Reading goes in stages: parse, answer
 * help or version, report a parse error, read the values, then check which options go together.
 * The first problem found ends it with a UsageError. Settings are not changed here: their values
 * are tried out and kept as text.
 */
#include "cli/batchoptions.h"

#include "cli/batchfiles.h"
#include "settings/settingsfile.h"
#include "settings/spinnumber.h"

#include <QCommandLineParser>

namespace vindrel::cli {

namespace {

QString withDefault(const QString &description, const QString &value)
{
    // An empty value means that no default is known, which keeps the description bare. arg() works
    // on the appended piece alone, so a percent sign in the description is left as it is.
    return value.isEmpty() ? description : description + QStringLiteral(" (default: %1)").arg(value);
}

QString withDefault(const char *description, const QString &value)
{
    return withDefault(QString::fromUtf8(description), value);
}

// "what (min to max)"
QString withRange(const QString &what, IntRange range)
{
    return QStringLiteral("%1 (%2 to %3)").arg(what).arg(range.min).arg(range.max);
}

// Numbers are read as the window's fields read them, hexadecimal forms included.
int numberValue(const QString &option, const QString &value)
{
    const std::optional<int> number = parseSpinNumber(value);
    // Both texts go into one arg() call, so a value such as "%1" is quoted as typed and not taken
    // for a place to fill.
    if (!number)
        throw UsageError(QStringLiteral("%1: not a number: '%2'").arg(option, value));
    return *number;
}

// The parser's own error, in the words the command has always used for an unknown option.
QString parseErrorText(const QCommandLineParser &parser)
{
    const QStringList unknown = parser.unknownOptionNames();
    if (unknown.isEmpty())
        return parser.errorText();
    // Only the first unknown name is told. The parser gives names without dashes, so they are put
    // back by length: "x" becomes "-x", "foo" becomes "--foo".
    const QString &name = unknown.first();
    return QStringLiteral("unknown option %1%2").arg(name.size() == 1 ? "-" : "--", name);
}

std::optional<QString> valueOf(const QCommandLineParser &parser, const QString &name)
{
    // Keeps "not given" (nullopt) apart from "given as an empty text". For an option given more
    // than once, value() returns the last one.
    return parser.isSet(name) ? std::optional<QString>(parser.value(name)) : std::nullopt;
}

std::optional<int> numberOf(const QCommandLineParser &parser, const QString &name)
{
    const std::optional<QString> value = valueOf(parser, name);
    // Errors name the option in its long form, so a bad value after -j is reported for --jobs.
    return value ? std::optional<int>(numberValue("--" + name, *value)) : std::nullopt;
}

// The settings' options in the order of their places, an opposite right after its option.
QList<QCommandLineOption> settingOptions(const HelpDefaults &d)
{
    QList<QCommandLineOption> options;
    for (const SettingField *field : fieldsWithOptions()) {
        const SettingOption &option = field->option;
        QString description = QString::fromUtf8(option.help);
        // The range goes on before the default: with a range of 1 to 9 and a default of 5, "what"
        // becomes "what (1 to 9) (default: 5)".
        if (field->range)
            description = withRange(description, *field->range);
        // Tested before d.values, so this note wins for max-side even when values are there to
        // show. With neither set, as in the call from parseArguments(), no default is added.
        if (d.settingsMissing && qstrcmp(option.name, "max-side") == 0)
            description = withDefault(description, QStringLiteral("none without a settings file: give it"));
        else if (d.values && option.shown)
            description = withDefault(description, option.shown(*d.values));
        QStringList names{QString::fromLatin1(option.name)};
        // The short name comes first, as in the entries written out in optionTable().
        if (option.shortName)
            names.prepend(QString::fromLatin1(option.shortName));
        // A value name is what makes the parser expect a value; without one the option is a
        // switch.
        options << (option.valueName ? QCommandLineOption(names, description, QString::fromLatin1(option.valueName))
                                     : QCommandLineOption(names, description));
        if (option.opposite)
            options << QCommandLineOption(QString::fromLatin1(option.opposite), QString::fromUtf8(option.oppositeHelp));
    }
    return options;
}

// The settings' options given. Each value is read here, into settings that
// are thrown away, so that a bad one stops the line before any work.
QList<GivenOption> givenOptions(const QCommandLineParser &parser)
{
    const QStringList names = parser.optionNames();
    QList<GivenOption> given;
    for (const SettingField *field : fieldsWithOptions()) {
        const SettingOption &option = field->option;
        const QString name = QString::fromLatin1(option.name);
        // optionNames() keeps the order and the repeats of the line, so the later last position
        // wins. "--logo --no-logo" gives positions 0 and 1, and the opposite counts. A name not
        // given has position -1, so when neither is there the test fails and isSet() below skips
        // the field.
        if (option.opposite && names.lastIndexOf(QLatin1String(option.opposite)) > names.lastIndexOf(name)) {
            given.append({field, true, QString()});
            continue;
        }
        if (!parser.isSet(name))
            continue;
        const GivenOption one{field, false, option.valueName ? parser.value(name) : QString()};
        Settings probe;
        try {
            // The probe is new for each option, so a value is judged by itself and not against the
            // other options given.
            option.read(*field, probe, "--" + name, one.value);
        } catch (const OptionValueError &e) {
            // Callers of parseArguments() are promised a UsageError for a wrong line, so the
            // settings' own error type is changed into it here.
            throw UsageError(e.message());
        }
        given.append(one);
    }
    return given;
}

} // namespace

// Every option; with defaults, each description ends with the value used when
// the option is not given.
QList<QCommandLineOption> optionTable(const HelpDefaults &d)
{
    using O = QCommandLineOption;
    QList<QCommandLineOption> options = {
        O("settings", withDefault("read settings from FILE instead of ./" + kSettingsFileName, d.settings), "FILE")};
    options += settingOptions(d);
    options += {
        O("keep-tree", "with --out: save a photo found in a folder PATH at its place below that folder "
                       "(subfolders made in DIR); a photo named directly goes to DIR itself"),
        O("skip-existing", "skip a photo of which an output exists already (one of its names, with or without "
                           "a _1 counter, made from that very photo): status exists, not a failure"),
        O("files-from",
          "read more PATHs from FILE, one a line ('-': standard input; at most 256 MiB, no device); "
          "empty lines are ignored",
          "FILE"),
        O({"0", "null"}, "the --files-from names end with a NUL byte, not a line break (find -print0)"),
        O("report",
          "write one JSON line per photo to FILE ('-': standard output, the progress then goes to "
          "standard error); FILE is replaced",
          "FILE"),
        O("report-append", "with --report FILE: add to FILE instead of replacing it (a resumed run keeps its "
                           "earlier lines; the last line of a source counts)"),
        O("report-relative", "with --report: name each photo as its PATH or list entry was given (a photo found "
                             "in a folder: that PATH and its place below it), not by its absolute path; outputs "
                             "likewise from --out DIR or the photo's name"),
        O("png", "lossless PNG files instead of JPEG"),
        O({"j", "jobs"}, withDefault("photos worked on at once (at most the number of cores are used)", d.jobs), "N"),
        O({"q", "quiet"}, "print nothing when all goes well: no progress, no summary; failures are still told"),
        O({"V", "version"}, "print the version and exit"),
        O({"h", "help"}, "print this help and exit"),
    };
    return options;
}

// Options may stand between paths; "--" makes everything after it a path; a
// long option's value may follow it after "="; of two options that say the
// opposite (--logo, --no-logo) the last one counts. --help and --version
// answer whatever else the line holds.
CommandLine parseArguments(const QStringList &arguments)
{
    QCommandLineParser parser;
    // Letters after one dash are read as short options put together: "-qV" is -q and -V, and "-j4"
    // is -j with the value 4.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.addOptions(optionTable());
    // parse() takes the first entry for the program's name and skips it, so one is put in front;
    // without it the first real argument would be lost. Unlike process(), it neither prints nor
    // exits on an error, which leaves both to the caller.
    const bool parsed = parser.parse(QStringList{kProgramName} + arguments);
    CommandLine line;
    line.help = parser.isSet("help");
    line.version = parser.isSet("version");
    // Comes before the check of parsed, so --help still answers on a line with an unknown option.
    // Only the settings file is kept besides, as the help text shows the defaults from it;
    // everything else stays at its initial value.
    if (line.help || line.version) {
        line.settingsFile = valueOf(parser, "settings");
        return line;
    }
    if (!parsed)
        throw UsageError(parseErrorText(parser));

    line.settingsFile = valueOf(parser, "settings");
    // Throws on a value that cannot be read, so such an error is told before a wrong combination
    // further down.
    line.settingOptions = givenOptions(parser);
    line.keepTree = parser.isSet("keep-tree");
    line.skipExisting = parser.isSet("skip-existing");
    line.filesFrom = valueOf(parser, "files-from");
    line.nulSeparated = parser.isSet("null");
    line.report = valueOf(parser, "report");
    line.reportAppend = parser.isSet("report-append");
    line.reportRelative = parser.isSet("report-relative");
    line.png = parser.isSet("png");
    // Without --jobs, the default from CommandLine stays. Zero and negative numbers are refused;
    // there is no upper limit here.
    if (const std::optional<int> jobs = numberOf(parser, "jobs")) {
        if (*jobs < 1)
            throw UsageError(QStringLiteral("--jobs: must be at least 1"));
        line.jobs = *jobs;
    }
    line.quiet = parser.isSet("quiet");
    line.paths = parser.positionalArguments();

    // Asks whether the option was given, not what it holds: an empty value counts as given too.
    const bool out = givenValue(line, "out").has_value();
    if (out && givenValue(line, "suffix"))
        throw UsageError(QStringLiteral("--out and --suffix cannot be used together"));
    if (line.keepTree && !out)
        throw UsageError(QStringLiteral("--keep-tree needs --out"));
    if (line.nulSeparated && !line.filesFrom)
        throw UsageError(QStringLiteral("-0 needs --files-from"));
    // Adding needs a named file: "--report -" is standard output, which has no earlier lines to
    // keep.
    if (line.reportAppend && (!line.report || *line.report == kStandardStream))
        throw UsageError(QStringLiteral("--report-append needs --report FILE"));
    if (line.reportRelative && !line.report)
        throw UsageError(QStringLiteral("--report-relative needs --report"));
    // A --files-from list is enough without paths. It is not read here, so an empty one is not
    // noticed at this point.
    if (line.paths.isEmpty() && !line.filesFrom)
        throw UsageError(QStringLiteral("no photo or folder given"));
    return line;
}

std::optional<QString> givenValue(const CommandLine &line, const char *option)
{
    for (const GivenOption &given : line.settingOptions) {
        // A switch that was given returns an empty text, so callers have to test for nullopt and
        // not for emptiness.
        if (!given.opposite && qstrcmp(given.field->option.name, option) == 0)
            return given.value;
    }
    return std::nullopt;
}

} // namespace vindrel::cli
