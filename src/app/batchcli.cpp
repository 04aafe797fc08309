/*
 * Runs a whole photo job from a list of arguments and reports it as text and an exit code. The
 * arguments become a CommandLine, which is laid over the loaded Settings to give the composition,
 * the output rules and the logo. The paths are then gathered into one photo list, and RunBatch
 * works through it, calling back into Progress. The order matters: a malformed option, or an
 * unreadable settings file or logo named on the command line, ends the run before a folder is
 * scanned. Such mistakes travel as UsageError to RunBatchCommand, which turns exceptions into exit
 * codes.
 */
#include "app/batchcli.h"

#include "app/settingsfile.h"
#include "app/spinnumber.h"
#include "photos/folderscan.h"
#include "photos/photolist.h"
#include "pictures/error.h"
#include "pictures/pathtext.h"
#include "pictures/pictureprobe.h"
#include "pipeline/batchexport.h"
#include "pipeline/composer.h"
#include "pipeline/logo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <optional>

namespace vindrel {

namespace {

const QString kProgramName = QStringLiteral("vindrel-batch");
// Looked up in the current folder, and only when --settings is absent.
const QString kDefaultSettingsFile = QStringLiteral("Config.ini");
const QString kDefaultSuffix = QStringLiteral("_");

// The bounds of the window's maximum-side and logo-size fields.
constexpr int kMinSide = 64;
constexpr int kMaxSide = 8000;
constexpr int kMinLogoSize = 1;
constexpr int kMaxLogoSize = 100;

const char kUsage[] =
    "Usage: vindrel-batch [OPTIONS] PATH...\n"
    "Fits photos to a maximum side, stamps a logo and saves each one under a new name.\n"
    "Each PATH is a photo or a folder (searched with its subfolders).\n"
    "\n"
    "  --settings FILE   read settings from FILE instead of ./Config.ini\n"
    "  --max-side N      maximum side (64 to 8000)\n"
    "  --logo FILE       logo picture;  --no-logo  none\n"
    "  --corner C        top-left, top-right, bottom-right, bottom-left, or 0 to 3\n"
    "  --margins X,Y     margins in pixels (negative allowed)\n"
    "  --logo-size P     logo size in percent (1 to 100)\n"
    "  --suffix TEXT     save beside each photo, TEXT appended to the name\n"
    "  --out DIR         save into DIR\n"
    "  --png             lossless PNG files instead of JPEG\n"
    "  --jobs N          photos worked on at once (default: the number of cores)\n"
    "  -q, --quiet       no progress output\n"
    "  --version         print the version and exit\n"
    "  -h, --help        print this help and exit\n"
    "\n"
    "Options override the settings file, which is never written.\n"
    "Exit status: 0 every listed photo saved, 1 some failed, 2 usage error.\n";

// A wrong command line; the message says what is wrong.
class UsageError : public Error {
public:
    using Error::Error;
};

// ---- Command line

enum class Option {
    Settings, MaxSide, Logo, NoLogo, Corner, Margins, LogoSize,
    Suffix, Out, Png, Jobs, Quiet, Version, Help,
};

struct OptionInfo {
    // Compared in full, leading dashes included.
    const char *name;
    Option option;
    // When true, parseArguments takes the text after "=" or else the next argument; when false, an
    // attached value is an error.
    bool takesValue;
};

// Two spellings of one option are two rows with the same Option, as for -q and --quiet. A new
// option needs a row here, an enumerator, a case in applyOption and a line in kUsage.
const OptionInfo kOptions[] = {
    {"--settings", Option::Settings, true},
    {"--max-side", Option::MaxSide, true},
    {"--logo", Option::Logo, true},
    {"--no-logo", Option::NoLogo, false},
    {"--corner", Option::Corner, true},
    {"--margins", Option::Margins, true},
    {"--logo-size", Option::LogoSize, true},
    {"--suffix", Option::Suffix, true},
    {"--out", Option::Out, true},
    {"--png", Option::Png, false},
    {"--jobs", Option::Jobs, true},
    {"-q", Option::Quiet, false},
    {"--quiet", Option::Quiet, false},
    {"--version", Option::Version, false},
    {"-h", Option::Help, false},
    {"--help", Option::Help, false},
};

// What the command line asks for; an unset value leaves the settings file's.
struct CommandLine {
    std::optional<QString> settingsFile;
    std::optional<int> maxSide;
    std::optional<QString> logo;
    // Needed beside logo, because an unset logo means the settings file's logo while this means
    // none. applyOption never leaves both set.
    bool noLogo = false;
    std::optional<int> corner;
    std::optional<std::pair<int, int>> margins;
    std::optional<int> logoSize;
    std::optional<QString> suffix;
    std::optional<QString> out;
    bool png = false;
    int jobs = DefaultJobs();
    bool quiet = false;
    bool version = false;
    bool help = false;
    QStringList paths;
};

// Matches exactly, so "--PNG" or a shortened "--max" gives null. A pointer that is not null leads
// into kOptions, which lives as long as the program.
const OptionInfo *findOption(const QString &name)
{
    const auto it = std::find_if(std::begin(kOptions), std::end(kOptions),
                                 [&](const OptionInfo &info) { return name == QLatin1String(info.name); });
    return it == std::end(kOptions) ? nullptr : it;
}

// Numbers are read as the window's fields read them, hexadecimal forms included.
int numberValue(const QString &option, const QString &value)
{
    // Only the form is checked here, not the range: "--max-side 20" passes, and composeSettings
    // later raises it to 64.
    const std::optional<int> number = parseSpinNumber(value);
    if (!number)
        throw UsageError(QStringLiteral("%1: not a number: '%2'").arg(option, value));
    return *number;
}

// Accepts a corner's name in either letter case, or its number. A name's place in the list is its
// corner number, so "Bottom-Right" and "2" both give 2, and reordering the list would change what
// the names mean.
int cornerValue(const QString &option, const QString &value)
{
    static const QString names[] = {
        QStringLiteral("top-left"), QStringLiteral("top-right"),
        QStringLiteral("bottom-right"), QStringLiteral("bottom-left"),
    };
    for (int corner = 0; corner < 4; ++corner) {
        if (value.compare(names[corner], Qt::CaseInsensitive) == 0)
            return corner;
    }
    // A number outside 0 to 3 is refused here, whereas a stored position outside that range only
    // becomes -1 in composeSettings.
    const std::optional<int> number = parseSpinNumber(value);
    if (!number || *number < 0 || *number > 3)
        throw UsageError(QStringLiteral("%1: not a corner: '%2'").arg(option, value));
    return *number;
}

std::pair<int, int> marginsValue(const QString &option, const QString &value)
{
    // Exactly one comma is required: "10,-5" gives 10 and -5, while "10" and "1,2,3" split into
    // one and three parts and are refused.
    const QStringList parts = value.split(u',');
    if (parts.size() != 2)
        throw UsageError(QStringLiteral("%1: expected X,Y: '%2'").arg(option, value));
    return {numberValue(option, parts[0]), numberValue(option, parts[1])};
}

// Stores one option in line. A repeated option overwrites its earlier value, so the last one
// counts. The name is used for error messages only and keeps the spelling the user typed.
void applyOption(CommandLine &line, Option option, const QString &name, const QString &value)
{
    switch (option) {
    case Option::Settings: line.settingsFile = value; break;
    case Option::MaxSide: line.maxSide = numberValue(name, value); break;
    // Each of these two cases undoes the other: "--no-logo --logo a.png" uses the logo, and the
    // reverse order uses none.
    case Option::Logo: line.logo = value; line.noLogo = false; break;
    case Option::NoLogo: line.noLogo = true; line.logo.reset(); break;
    case Option::Corner: line.corner = cornerValue(name, value); break;
    case Option::Margins: line.margins = marginsValue(name, value); break;
    case Option::LogoSize: line.logoSize = numberValue(name, value); break;
    case Option::Suffix: line.suffix = value; break;
    case Option::Out: line.out = value; break;
    case Option::Png: line.png = true; break;
    case Option::Jobs:
        line.jobs = numberValue(name, value);
        // Checked at once, because jobs reaches RunBatch without the clamping that the sizes get.
        if (line.jobs < 1)
            throw UsageError(QStringLiteral("%1: must be at least 1").arg(name));
        break;
    case Option::Quiet: line.quiet = true; break;
    case Option::Version: line.version = true; break;
    case Option::Help: line.help = true; break;
    }
}

// Reads the arguments in order; --help and --version end the reading at once.
// Options may stand between paths; "--" makes everything after it a path, and
// a long option's value may follow it after "=".
CommandLine parseArguments(const QStringList &arguments)
{
    CommandLine line;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // A lone "-" counts as a path, and so does anything after "--", even if it looks like an
        // option.
        if (optionsEnded || !argument.startsWith(u'-') || argument == QLatin1String("-")) {
            line.paths << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        QString name = argument;
        std::optional<QString> attached;
        // Only the first "=" splits, so "--logo=a=b.png" gives the value "a=b.png". Short options
        // are not split: "-q=1" is looked up whole and is unknown.
        const qsizetype equals = argument.indexOf(u'=');
        if (argument.startsWith(QLatin1String("--")) && equals > 0) {
            name = argument.left(equals);
            attached = argument.mid(equals + 1);
        }
        const OptionInfo *info = findOption(name);
        if (!info)
            throw UsageError(QStringLiteral("unknown option %1").arg(name));
        QString value;
        if (info->takesValue) {
            // An attached value counts even when it is empty, as in "--suffix=". Otherwise the
            // next argument is taken even if it starts with a dash, which "--margins -5,10" relies
            // on, and ++i keeps the loop from reading it again.
            if (attached)
                value = *attached;
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            else
                throw UsageError(QStringLiteral("%1 needs a value").arg(name));
        } else if (attached) {
            throw UsageError(QStringLiteral("%1 takes no value").arg(name));
        }
        applyOption(line, info->option, name, value);
        // Returning here skips the two checks below, so --help needs no path. A mistake in an
        // earlier argument still wins, as it has already thrown.
        if (line.help || line.version)
            return line;
    }
    // Tested after the loop so that the order of the two options makes no difference. An empty
    // suffix counts as given too.
    if (line.out && line.suffix)
        throw UsageError(QStringLiteral("--out and --suffix cannot be used together"));
    if (line.paths.isEmpty())
        throw UsageError(QStringLiteral("no photo or folder given"));
    return line;
}

// ---- Settings

// The settings file the command line names must be there; the default one may
// be missing (the defaults then apply, as in the window).
Settings readSettings(const CommandLine &line, QTextStream &err)
{
    if (line.settingsFile) {
        QFile file(*line.settingsFile);
        // The file is opened only to test that it can be read; loadSettings is given the name, not
        // this handle. The isFile test turns a folder away.
        if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
            throw UsageError(QStringLiteral("cannot read settings file %1").arg(*line.settingsFile));
        return loadSettings(*line.settingsFile);
    }
    const QString path = QDir::current().filePath(kDefaultSettingsFile);
    const QFileInfo info(path);
    // A missing default file passes silently; one that is there but unreadable gives a warning and
    // does not stop the run.
    if (info.exists() && !info.isReadable())
        err << kProgramName << ": warning: cannot read " << path << "; using the default settings\n";
    return loadSettings(path);
}

// The composition the window would make with these settings and options.
ComposeSettings composeSettings(const Settings &settings, const CommandLine &line)
{
    ComposeSettings compose;
    // Numbers from the command line and from the settings file are both forced into range instead
    // of refused: --max-side 50000 becomes 8000, and --logo-size 0 becomes 1.
    compose.maxSide = std::clamp(line.maxSide.value_or(settings.widthHeight), kMinSide, kMaxSide);
    compose.zoom = std::clamp(line.logoSize.value_or(settings.zoom), kMinLogoSize, kMaxLogoSize);
    compose.marginX = line.margins ? line.margins->first : settings.marginX;
    compose.marginY = line.margins ? line.margins->second : settings.marginY;
    // A stored position outside the corners stamps nothing, as an empty corner selector.
    const int position = settings.position >= 0 && settings.position <= 3 ? settings.position : -1;
    compose.corner = line.corner.value_or(position);
    return compose;
}

// Starts from the stored choice between saving beside each photo and saving into a folder, then
// lets --out or --suffix override it. The two overrides cannot meet, because parseArguments
// refuses a line that has both.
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
            // Thrown again as a UsageError so that the exit status is 2. Passing both texts to one
            // arg() call keeps a "%2" inside the file name from being replaced by the message.
            throw UsageError(QStringLiteral("cannot load logo %1: %2").arg(*line.logo, e.message()));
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

// ---- Photos

// Why a path was not listed.
QString skipReason(const QString &path)
{
    // The reason is worked out afresh after the refusal, testing the most basic cause first. Being
    // too small is what remains once the others are ruled out, so a new ground for refusal in
    // PhotoList would need its own test above the last line.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return QStringLiteral("no such file or folder");
    int width = 0;
    int height = 0;
    if (!GetPicSize(path, width, height))
        return QStringLiteral("not a photo");
    if (width <= 0 || height <= 0)
        return QStringLiteral("not a readable picture");
    return QStringLiteral("smaller than %1 x %1 (%2 x %3)").arg(kPhotoMinimum).arg(width).arg(height);
}

// Turns the named paths into one list without repeats and counts those refused. The list is
// complete only after addPath has been called for each argument.
class PhotoCollector {
public:
    PhotoCollector(QTextStream &err, bool quiet) : mErr(err), mQuiet(quiet) {}

    // A folder is searched like the window's folder scan; anything else is
    // taken as a photo. Paths are made absolute, so one file named in two
    // ways is listed once.
    void addPath(const QString &argument)
    {
        // An empty argument names nothing that could be made absolute, so it is counted as skipped
        // straight away.
        if (argument.isEmpty()) {
            skip(argument);
            return;
        }
        const QString path = QDir::cleanPath(QFileInfo(argument).absoluteFilePath());
        if (QFileInfo(path).isDir())
            scanFolder(path, [this](const QString &photo) { addPhoto(photo); }, [] { return true; });
        else
            addPhoto(path);
    }

    const QStringList &photos() const { return mList.entries(); }
    int skipped() const { return mSkipped; }

private:
    // contains() is asked first so that a repeat does not count as skipped; only a path that add()
    // turns down reaches skip().
    void addPhoto(const QString &path)
    {
        // A photo met twice is simply listed once.
        if (mList.contains(path) || mList.add(path))
            return;
        skip(path);
    }

    void skip(const QString &path)
    {
        // Counted in quiet mode too, so the summary stays right. The message is then left out, and
        // with it the second look at the picture that skipReason takes.
        ++mSkipped;
        if (!mQuiet)
            mErr << "skipped " << (path.isEmpty() ? QStringLiteral("''") : path) << ": " << skipReason(path) << '\n';
    }

    QTextStream &mErr;
    bool mQuiet;
    PhotoList mList;
    int mSkipped = 0;
};

// ---- Progress

// Shows the run: on a terminal one line redrawn in place with a bar, the count
// and the photo's name; otherwise one plain line per saved file. Failures
// always go to err.
class Progress {
public:
    // The bar and the plain lines exclude each other, and quiet turns both off. The photo list is
    // held by reference, so it must outlive this object and stay unchanged during the run.
    Progress(QTextStream &out, QTextStream &err, bool terminal, bool quiet, const QStringList &photos)
        : mOut(out), mErr(err), mBar(terminal && !quiet), mLines(!terminal && !quiet), mPhotos(photos) {}

    void begin()
    {
        // The test for an empty list keeps draw() from dividing by zero.
        if (mBar && !mPhotos.isEmpty())
            draw(0, QString());
    }

    // The bar's count is index + 1, the photo's place in the list, and not a tally of calls. The
    // plain line shows the name passed in, while the bar shows the source photo.
    void saved(int index, const QString &name)
    {
        if (mLines) {
            mOut << "saved " << name << '\n';
            mOut.flush();
        }
        if (mBar)
            draw(index + 1, mPhotos[index]);
    }

    void failed(int index, const QString &why)
    {
        // The bar is wiped and flushed before err is written, since both streams may share one
        // terminal and the message would otherwise run into the bar. The bar is drawn again
        // afterwards.
        clearBar();
        mErr << "failed " << mPhotos[index] << ": " << why << '\n';
        mErr.flush();
        if (mBar)
            draw(index + 1, mPhotos[index]);
    }

    void end()
    {
        // Leaves the bar's line so that the summary starts on its own. Nothing is printed when no
        // bar is showing.
        if (mShown > 0)
            mOut << '\n';
        mShown = 0;
    }

private:
    static constexpr int kBarWidth = 20;
    static constexpr int kNameWidth = 40;

    void draw(int done, const QString &photo)
    {
        const int total = int(mPhotos.size());
        // Rounded down, so the bar is full only at the last photo: 3 of 7 gives 60 / 7 = 8 marks
        // and 12 dots. The qint64 keeps the product from overflowing.
        const int filled = int(qint64(done) * kBarWidth / total);
        QString name = NameOf(photo);
        // A longer name is cut to 37 characters plus three dots, which makes 40 again.
        if (name.size() > kNameWidth)
            name = name.left(kNameWidth - 3) + QStringLiteral("...");
        // The name is filled in last, so a "%1" within a file name is not taken for a place to
        // fill.
        const QString line = QStringLiteral("[%1%2] %3/%4 %5")
                                 .arg(QString(filled, u'#'), QString(kBarWidth - filled, u'.'))
                                 .arg(done).arg(total).arg(name);
        // Spaces wipe what a longer previous line left behind.
        mOut << '\r' << line << QString(std::max<qsizetype>(0, mShown - line.size()), u' ');
        mOut.flush();
        // The padding is not counted, because it is already blank.
        mShown = int(line.size());
    }

    void clearBar()
    {
        if (mShown == 0)
            return;
        // Overwrites the bar with spaces and returns to the start of the line. With mShown back at
        // 0, the next draw() adds no padding.
        mOut << '\r' << QString(mShown, u' ') << '\r';
        mOut.flush();
        mShown = 0;
    }

    QTextStream &mOut;
    QTextStream &mErr;
    const bool mBar;
    const bool mLines;
    const QStringList &mPhotos;
    int mShown = 0; // characters of the bar line now on screen
};

int usageError(QTextStream &err, const QString &message)
{
    err << kProgramName << ": " << message << '\n'
        << "Try '" << kProgramName << " --help' for more information.\n";
    return kBatchUsageError;
}

int runCommand(const QStringList &arguments, QTextStream &out, QTextStream &err, bool terminal)
{
    const CommandLine line = parseArguments(arguments);
    if (line.help) {
        out << kUsage;
        return kBatchAllSaved;
    }
    if (line.version) {
        out << kProgramName << ' ' << VINDREL_VERSION << '\n';
        return kBatchAllSaved;
    }

    // Everything the command line can get wrong is checked before any work.
    const Settings settings = readSettings(line, err);
    const ComposeSettings compose = composeSettings(settings, line);
    const OutputSettings output = outputSettings(settings, line);
    const Logo logo = loadLogo(settings, line, err);

    PhotoCollector collector(err, line.quiet);
    for (const QString &path : line.paths)
        collector.addPath(path);
    // Brings warnings and skipped paths to the screen before the bar starts on the other stream.
    err.flush();
    // Declared before progress, which keeps a reference to it, so it is destroyed after progress.
    const QStringList photos = collector.photos();

    Progress progress(out, err, terminal, line.quiet, photos);
    // The hooks refer to the local progress object, so they must not be kept beyond this function.
    BatchHooks hooks;
    hooks.saved = [&](int index, const QString &name) { progress.saved(index, name); };
    // A failed photo is reported and the run goes on with the next one.
    hooks.failed = [&](int index, const QString &, const QString &why) {
        progress.failed(index, why);
        return FailureAnswer::Ignore;
    };
    progress.begin();
    const BatchResult result = RunBatch(photos, compose, logo, output, hooks, line.jobs);
    progress.end();

    // The summary is printed in quiet mode as well.
    out << "saved " << result.saved << ", skipped " << collector.skipped() << ", failed " << result.failures
        << '\n';
    // Skipped paths do not affect the status: a run with three skipped paths and no failure still
    // returns kBatchAllSaved.
    return result.failures > 0 ? kBatchSomeFailed : kBatchAllSaved;
}

} // namespace

// Turns what runCommand throws into an exit code: 2 with a hint for a UsageError, 1 for another
// Error or a standard exception. UsageError must be caught first, because it is itself an Error
// and the next handler would take it.
int RunBatchCommand(const QStringList &arguments, QTextStream &out, QTextStream &err, bool terminal)
{
    int code = kBatchAllSaved;
    try {
        code = runCommand(arguments, out, err, terminal);
    } catch (const UsageError &e) {
        code = usageError(err, e.message());
    } catch (const Error &e) {
        err << kProgramName << ": " << e.message() << '\n';
        code = kBatchSomeFailed;
    } catch (const std::exception &e) {
        err << kProgramName << ": " << e.what() << '\n';
        code = kBatchSomeFailed;
    }
    out.flush();
    err.flush();
    return code;
}

} // namespace vindrel
