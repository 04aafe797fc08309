#include "cli/batchcli.h"

#include "base/error.h"
#include "photos/folderscan.h"
#include "photos/photolist.h"
#include "pictures/filename.h"
#include "pictures/pathtext.h"
#include "pictures/pictureprobe.h"
#include "pictures/vipsinit.h"
#include "pipeline/batchexport.h"
#include "pipeline/composer.h"
#include "pipeline/logo.h"
#include "pipeline/outputfile.h"
#include "settings/rules.h"
#include "settings/settingsfile.h"
#include "settings/spinnumber.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vindrel {

namespace {

const QString kProgramName = QStringLiteral("vindrel-batch");
const QString kStandardStream = QStringLiteral("-");

const char kUsageLine[] = "Usage: vindrel-batch [OPTIONS] PATH...";

const char kHelpAfterOptions[] = "\n"
                                 "Options override the settings file, which is never written. A PATH given\n"
                                 "directly (as an argument or in a --files-from list) that is missing or not a\n"
                                 "photo is named in the skipped list and makes the exit status 1; in a folder,\n"
                                 "only photos are looked at. A photo smaller than 64 x 64 is skipped.\n"
                                 "Photos are JPEG, PNG, TIFF, BMP, HEIF (HEIC, AVIF) or WebP, told by content;\n"
                                 "a folder is scanned for .jpg .jpe .jpeg .bmp .png .heic .heif .avif .webp.\n"
                                 "\n"
                                 "Exit status: 0 every listed photo saved (or skipped by --skip-existing),\n"
                                 "1 some failed or a path given directly was missing or not a photo,\n"
                                 "2 usage error.\n"
                                 "\n"
                                 "Examples:\n"
                                 "  vindrel-batch --max-side 2000 --logo logo.png --corner bottom-right ~/Photos/2024\n"
                                 "  find /archive -iname '*.jpg' -print0 |\n"
                                 "    vindrel-batch -0 --files-from - --out /web --skip-existing --report run.json\n";

const char *const kCornerNames[kCornerCount] = {"top-left", "top-right", "bottom-right", "bottom-left"};

// A wrong command line; the message says what is wrong.
class UsageError : public Error {
public:
    using Error::Error;
};

// ---- Files named by their bytes

// How a path is on the disk, links followed.
enum class PathKind { Missing, Folder, Other };

PathKind pathKind(const QString &path)
{
    struct stat info;
    if (path.isEmpty() || ::stat(encodeFileName(path).constData(), &info) != 0)
        return PathKind::Missing;
    return S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::Other;
}

// The current folder, its bytes kept.
QString currentFolder()
{
    std::unique_ptr<char, decltype(&free)> cwd(::getcwd(nullptr, 0), &free);
    return cwd ? decodeFileName(QByteArray(cwd.get())) : QStringLiteral(".");
}

// path made absolute against the current folder and cleaned of "." and "..".
QString absolutePath(const QString &path)
{
    return QDir::cleanPath(path.startsWith(u'/') ? path : currentFolder() + u'/' + path);
}

// Opens a file named by its bytes; QFile's own naming loses bytes that are not UTF-8.
bool openByName(QFile &file, const QString &name, QIODevice::OpenMode mode)
{
    const int flags = mode & QIODevice::WriteOnly ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
    const int fd = ::open(encodeFileName(name).constData(), flags | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    if (file.open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

QString systemReason(int code)
{
    return QString::fromLocal8Bit(strerror(code));
}

// An open folder, closed with the object.
class FolderHandle {
public:
    explicit FolderHandle(int fd) : mFd(fd) { }
    ~FolderHandle()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    FolderHandle(const FolderHandle &) = delete;
    FolderHandle &operator=(const FolderHandle &) = delete;
    FolderHandle &operator=(FolderHandle &&other) noexcept
    {
        std::swap(mFd, other.mFd);
        return *this;
    }
    int fd() const { return mFd; }

private:
    int mFd;
};

// Makes the folders of relative (parts separated by "/") inside root and
// returns the innermost one. Each level is made and opened relative to the
// open level above, never through a link: a level that exists as a link or as
// anything but a folder is refused, and so is a part "." or "..", so nothing
// is ever made outside root. Throws SaveError.
QString makeFoldersInside(const QString &root, const QString &relative)
{
    FolderHandle level(::open(encodeFileName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (level.fd() < 0)
        throw SaveError(
            QStringLiteral("cannot open output folder %1: %2").arg(displayFileName(root), systemReason(errno)), root);
    QString made = root;
    for (const QString &part : relative.split(u'/', Qt::SkipEmptyParts)) {
        made = withTrailingSeparator(made) + part;
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            throw SaveError(QStringLiteral("refused output folder %1: a part is '%2'").arg(displayFileName(made), part),
                            made);
        const QByteArray name = encodeFileName(part);
        if (::mkdirat(level.fd(), name.constData(), 0777) != 0 && errno != EEXIST)
            throw SaveError(QStringLiteral("cannot make folder %1: %2").arg(displayFileName(made), systemReason(errno)),
                            made);
        FolderHandle next(::openat(level.fd(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd() < 0) {
            const int code = errno;
            const QString why =
                code == ELOOP || code == ENOTDIR ? QStringLiteral("it is a link or not a folder") : systemReason(code);
            throw SaveError(QStringLiteral("refused output folder %1: %2").arg(displayFileName(made), why), made);
        }
        level = std::move(next);
    }
    return made;
}

// ---- Command line

// What the command line asks for; an unset value leaves the settings file's.
struct CommandLine {
    std::optional<QString> settingsFile;
    std::optional<int> maxSide;
    bool noEnlarge = false;
    std::optional<QString> logo;
    bool noLogo = false;
    std::optional<int> corner;
    std::optional<std::pair<int, int>> margins;
    std::optional<int> logoSize;
    std::optional<QString> suffix;
    std::optional<QString> out;
    bool keepTree = false;
    bool skipExisting = false;
    std::optional<QString> filesFrom;
    bool nulSeparated = false;
    std::optional<QString> report;
    bool png = false;
    int jobs = defaultJobs();
    bool quiet = false;
    bool version = false;
    bool help = false;
    QStringList paths;
};

// The defaults --help shows: what this run would use where no option is given.
struct HelpDefaults {
    QString settings, maxSide, logo, corner, margins, logoSize, suffix, out, jobs;
};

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

// Every option; with defaults, each description ends with the value used when
// the option is not given.
QList<QCommandLineOption> optionTable(const HelpDefaults &d = {})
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

// ---- Settings

// The settings file a run reads: the one --settings names, or ./Config.ini.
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

// The composition the window would make with these settings and options.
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

// What --help shows as each option's default, read from the settings file the
// line names (or ./Config.ini) when it can be read.
HelpDefaults helpDefaults(const CommandLine &line)
{
    const QString path = settingsPath(line);
    QString unreadable;
    const bool readable = pathKind(path) == PathKind::Other;
    Settings settings = readable ? loadSettings(path, &unreadable) : Settings();
    if (!unreadable.isEmpty())
        settings = Settings();
    const bool used = readable && unreadable.isEmpty();
    const ComposeSettings compose = composeSettings(settings, CommandLine());
    HelpDefaults d;
    d.settings = used       ? absolutePath(path)
                 : readable ? QStringLiteral("%1 cannot be read, built-in defaults").arg(displayFileName(path))
                            : QStringLiteral("none found, built-in defaults");
    d.maxSide = QString::number(compose.maxSide);
    d.logo = settings.logoFileName.isEmpty() ? QStringLiteral("none") : settings.logoFileName;
    d.corner = compose.corner < 0 ? QStringLiteral("none, no logo stamped") : QString(kCornerNames[compose.corner]);
    d.margins = QStringLiteral("%1,%2").arg(compose.marginX).arg(compose.marginY);
    d.logoSize = QString::number(compose.zoom);
    d.suffix = kDefaultSuffix;
    d.out = settings.selfPath ? QStringLiteral("none, beside each photo") : settings.savePath;
    d.jobs = QString::number(defaultJobs());
    return d;
}

QString helpText(const CommandLine &line)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Fits photos to a maximum side, stamps a logo and saves each one under a new name.\n"
                       "Each PATH is a photo or a folder (searched with its subfolders)."));
    parser.addOptions(optionTable(helpDefaults(line)));
    parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("a photo or a folder"),
                                 QStringLiteral("PATH..."));
    QString text = parser.helpText();
    // The parser names the program after the running file; the usage line names the command.
    text.replace(0, text.indexOf(u'\n'), QLatin1String(kUsageLine));
    return text + QLatin1String(kHelpAfterOptions);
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

// The names of a --files-from list: one a line (a CR before the line break is
// dropped) or, with -0, each ending with a NUL byte; every byte of a name kept.
// Empty names are ignored.
QStringList readNameList(const CommandLine &line, QIODevice *standardInput)
{
    QByteArray bytes;
    if (*line.filesFrom == kStandardStream) {
        if (!standardInput)
            throw UsageError(QStringLiteral("--files-from: no standard input"));
        bytes = standardInput->readAll();
    } else {
        QFile file;
        if (pathKind(*line.filesFrom) != PathKind::Other || !openByName(file, *line.filesFrom, QIODevice::ReadOnly))
            throw UsageError(QStringLiteral("cannot read list %1").arg(displayFileName(*line.filesFrom)));
        bytes = file.readAll();
    }
    QStringList names;
    for (QByteArray name : bytes.split(line.nulSeparated ? '\0' : '\n')) {
        if (!line.nulSeparated && name.endsWith('\r'))
            name.chop(1);
        if (!name.isEmpty())
            names << decodeFileName(name);
    }
    return names;
}

// ---- Report

// One JSON object a line for each photo: source, output (null when none),
// status (saved, skipped or failed) and reason. A name whose bytes are not
// UTF-8 is written in its readable form, U+FFFD for each foreign byte, with
// its exact bytes in base64 under source_base64 or output_base64.
class Report {
public:
    // Opens the report file ("-": the stream given); throws UsageError.
    Report(const std::optional<QString> &path, QTextStream &standardOutput)
    {
        if (!path)
            return;
        if (*path == kStandardStream) {
            mStream = &standardOutput;
            return;
        }
        if (!openByName(mFile, *path, QIODevice::WriteOnly))
            throw UsageError(
                QStringLiteral("cannot write report %1: %2").arg(displayFileName(*path), systemReason(errno)));
        mOwnStream.emplace(&mFile);
        mStream = &*mOwnStream;
    }

    void add(const QString &source, const QString &output, const char *status, const QString &reason)
    {
        if (!mStream)
            return;
        QJsonObject entry;
        putName(entry, QStringLiteral("source"), source);
        putName(entry, QStringLiteral("output"), output);
        entry.insert(QStringLiteral("status"), QLatin1String(status));
        entry.insert(QStringLiteral("reason"), reason);
        // A line at a time, so a run that is killed leaves whole lines.
        *mStream << QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact)) << '\n';
        mStream->flush();
    }

private:
    static void putName(QJsonObject &entry, const QString &key, const QString &name)
    {
        entry.insert(key, name.isNull() ? QJsonValue() : QJsonValue(displayFileName(name)));
        if (hasForeignBytes(name))
            entry.insert(key + QStringLiteral("_base64"), QString::fromLatin1(encodeFileName(name).toBase64()));
    }

    QFile mFile;
    std::optional<QTextStream> mOwnStream;
    QTextStream *mStream = nullptr;
};

// ---- Photos

enum class SkipReason { Missing, NotPhoto, Unreadable, TooSmall };

SkipReason skipReasonOf(const QString &path, QString *text)
{
    if (pathKind(path) == PathKind::Missing) {
        *text = QStringLiteral("no such file or folder");
        return SkipReason::Missing;
    }
    int width = 0;
    int height = 0;
    if (!getPicSize(path, width, height)) {
        *text = hasForeignBytes(path) ? QStringLiteral("not a photo (the name is not valid UTF-8)")
                                      : QStringLiteral("not a photo");
        return SkipReason::NotPhoto;
    }
    if (width <= 0 || height <= 0) {
        *text = QStringLiteral("not a readable picture");
        return SkipReason::Unreadable;
    }
    *text = QStringLiteral("smaller than %1 x %1 (%2 x %3)").arg(kPhotoMinimum).arg(width).arg(height);
    return SkipReason::TooSmall;
}

class PhotoCollector {
public:
    PhotoCollector(QTextStream &err, bool quiet, Report &report) : mErr(err), mQuiet(quiet), mReport(report) { }

    // A folder is searched like the window's folder scan; anything else is
    // taken as a photo. Paths are made absolute, so one file named in two
    // ways is listed once.
    void addPath(const QString &argument)
    {
        if (argument.isEmpty()) {
            skip(argument, true);
            return;
        }
        const QString path = absolutePath(argument);
        if (pathKind(path) != PathKind::Folder) {
            addPhoto(path, true, QString());
            return;
        }
        const QString prefix = withTrailingSeparator(path);
        scanFolder(
            path, [&](const QString &photo) { addPhoto(photo, false, dirOf(photo).mid(prefix.size())); },
            [] { return true; });
    }

    const QStringList &photos() const { return mList.entries(); }
    int skipped() const { return mSkipped; }
    // Skips that make the exit status 1: a path given directly that is
    // missing or not a photo, a name found in a folder that cannot be opened.
    int faults() const { return mFaults; }
    // The folder below its folder PATH that a photo was found in ("" for a
    // photo named directly).
    QString placeOf(const QString &photo) const { return mPlaces.value(photo); }

private:
    void addPhoto(const QString &path, bool direct, const QString &place)
    {
        // A photo met twice is simply listed once.
        if (mList.contains(path))
            return;
        if (!mList.add(path)) {
            skip(path, direct);
            return;
        }
        if (!place.isEmpty())
            mPlaces.insert(path, place);
    }

    void skip(const QString &path, bool direct)
    {
        QString why;
        const SkipReason reason = skipReasonOf(path, &why);
        ++mSkipped;
        if ((direct && reason != SkipReason::TooSmall) || reason == SkipReason::Missing)
            ++mFaults;
        if (!mQuiet)
            mErr << "skipped " << (path.isEmpty() ? QStringLiteral("''") : displayFileName(path)) << ": " << why
                 << '\n';
        mReport.add(path, QString(), "skipped", why);
    }

    QTextStream &mErr;
    bool mQuiet;
    Report &mReport;
    PhotoList mList;
    QHash<QString, QString> mPlaces;
    int mSkipped = 0;
    int mFaults = 0;
};

// ---- Progress

// Shows the run: on a terminal one line redrawn in place with a bar, the count
// and the photo's name; otherwise one plain line per saved file. Skipped and
// failed photos always go to err (skipped ones not when quiet).
class Progress {
public:
    Progress(QTextStream &out, QTextStream &err, bool terminal, bool quiet, const QStringList &photos)
        : mOut(out), mErr(err), mBar(terminal && !quiet), mLines(!terminal && !quiet), mQuiet(quiet), mPhotos(photos)
    {
    }

    void begin()
    {
        if (mBar && !mPhotos.isEmpty())
            draw(0, QString());
    }

    void saved(int index, const QString &name)
    {
        if (mLines) {
            mOut << "saved " << displayFileName(name) << '\n';
            mOut.flush();
        }
        if (mBar)
            draw(index + 1, mPhotos[index]);
    }

    void skipped(int index, const QString &why)
    {
        if (!mQuiet)
            toErr(QStringLiteral("skipped %1: %2").arg(displayFileName(mPhotos[index]), why));
        if (mBar)
            draw(index + 1, mPhotos[index]);
    }

    void failed(int index, const QString &why)
    {
        toErr(QStringLiteral("failed %1: %2").arg(displayFileName(mPhotos[index]), why));
        if (mBar)
            draw(index + 1, mPhotos[index]);
    }

    void end()
    {
        if (mShown > 0)
            mOut << '\n';
        mShown = 0;
    }

private:
    static constexpr int kBarWidth = 20;
    static constexpr int kNameWidth = 40;

    void toErr(const QString &text)
    {
        clearBar();
        mErr << text << '\n';
        mErr.flush();
    }

    void draw(int done, const QString &photo)
    {
        const int total = int(mPhotos.size());
        const int filled = int(qint64(done) * kBarWidth / total);
        QString name = displayFileName(fileNameOf(photo));
        if (name.size() > kNameWidth)
            name = name.left(kNameWidth - 3) + QStringLiteral("...");
        const QString line = QStringLiteral("[%1%2] %3/%4 %5")
                                 .arg(QString(filled, u'#'), QString(kBarWidth - filled, u'.'))
                                 .arg(done)
                                 .arg(total)
                                 .arg(name);
        // Spaces wipe what a longer previous line left behind.
        mOut << '\r' << line << QString(std::max<qsizetype>(0, mShown - line.size()), u' ');
        mOut.flush();
        mShown = int(line.size());
    }

    void clearBar()
    {
        if (mShown == 0)
            return;
        mOut << '\r' << QString(mShown, u' ') << '\r';
        mOut.flush();
        mShown = 0;
    }

    QTextStream &mOut;
    QTextStream &mErr;
    const bool mBar;
    const bool mLines;
    const bool mQuiet;
    const QStringList &mPhotos;
    int mShown = 0; // characters of the bar line now on screen
};

int usageError(QTextStream &err, const QString &message)
{
    err << kProgramName << ": " << message << '\n' << "Try '" << kProgramName << " --help' for more information.\n";
    return kBatchUsageError;
}

int runCommand(const QStringList &arguments, const BatchConsole &console)
{
    const CommandLine line = parseArguments(arguments);
    if (line.help) {
        console.out << helpText(line);
        return kBatchAllSaved;
    }
    if (line.version) {
        console.out << kProgramName << ' ' << VINDREL_VERSION << '\n';
        return kBatchAllSaved;
    }
    // libvips' notes on damaged data go to standard error, unless asked to be quiet.
    setVipsWarningSink(line.quiet ? VipsWarningSink([](const QString &) {}) : VipsWarningSink());
    QTextStream &err = console.err;
    // With the report on standard output, the lines meant for people go to standard error.
    const bool reportToOut = line.report == kStandardStream;
    QTextStream &human = reportToOut ? err : console.out;
    const bool terminal = reportToOut ? console.errTerminal : console.outTerminal;

    // Everything the command line can get wrong is checked before any work.
    const Settings settings = readSettings(line, err, console.errTerminal && !line.quiet);
    const ComposeSettings compose = composeSettings(settings, line);
    OutputSettings output = outputSettings(settings, line);
    const Logo logo = loadLogo(settings, line, err);
    QStringList paths = line.paths;
    if (line.filesFrom)
        paths += readNameList(line, console.in);
    Report report(line.report, console.out);

    PhotoCollector collector(err, line.quiet, report);
    for (const QString &path : paths)
        collector.addPath(path);
    err.flush();
    const QStringList photos = collector.photos();
    if (line.keepTree) {
        output.folderFor = [&](const QString &photo) {
            return makeFoldersInside(output.folder, collector.placeOf(photo));
        };
    }

    Progress progress(human, err, terminal, line.quiet, photos);
    BatchHooks hooks;
    hooks.saved = [&](int index, const QString &name) {
        report.add(photos[index], name, "saved", QString());
        progress.saved(index, name);
    };
    hooks.skipped = [&](int index, const QString &name) {
        const QString why = QStringLiteral("%1 exists already").arg(displayFileName(name));
        report.add(photos[index], name, "skipped", why);
        progress.skipped(index, why);
    };
    // A failed photo is reported and the run goes on with the next one.
    hooks.failed = [&](int index, const QString &, const QString &why) {
        report.add(photos[index], QString(), "failed", why);
        progress.failed(index, why);
        return FailureAnswer::Ignore;
    };
    progress.begin();
    const BatchResult result = runBatch(photos, compose, logo, output, hooks, line.jobs);
    progress.end();

    human << "saved " << result.saved << ", skipped " << collector.skipped() + result.skipped << ", failed "
          << result.failures << '\n';
    return result.failures > 0 || collector.faults() > 0 ? kBatchSomeFailed : kBatchAllSaved;
}

} // namespace

int runBatchCommand(const QStringList &arguments, const BatchConsole &console)
{
    int code = kBatchAllSaved;
    try {
        code = runCommand(arguments, console);
    } catch (const UsageError &e) {
        code = usageError(console.err, e.message());
    } catch (const Error &e) {
        console.err << kProgramName << ": " << e.message() << '\n';
        code = kBatchSomeFailed;
    } catch (const std::exception &e) {
        console.err << kProgramName << ": " << e.what() << '\n';
        code = kBatchSomeFailed;
    }
    console.out.flush();
    console.err.flush();
    return code;
}

int runBatchCommand(const QStringList &arguments, QTextStream &out, QTextStream &err, bool terminal)
{
    return runBatchCommand(arguments, BatchConsole{out, err, nullptr, terminal, false});
}

QStringList batchArguments(int argc, const char *const argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << decodeFileName(QByteArray(argv[i]));
    return arguments;
}

} // namespace vindrel
