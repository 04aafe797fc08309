/*
 * Runs one vindrel-batch command from its arguments to an exit code. runCommand parses the line,
 * checks the settings, output folder, logo and font, collects the photos, then hands them to
 * runBatch with hooks that turn outcomes into counts, progress lines and report lines. The hooks
 * share tables keyed by a photo's index in the list, where one hook leaves a note, a failure or a
 * written file for a later one to pick up. Errors thrown on the way end in runBatchCommand, which
 * prints the message and picks the code.
 */
#include "cli/batchcli.h"

#include "base/process.h"

#include "base/filename.h"
#include "base/pathtext.h"
#include "cli/batchfiles.h"
#include "cli/batchhelp.h"
#include "cli/batchinputs.h"
#include "cli/batchmessages.h"
#include "cli/batchoptions.h"
#include "cli/batchprogress.h"
#include "cli/batchreport.h"
#include "cli/batchsettings.h"
#include "cli/batchwarnings.h"
#include "pipeline/batchexport.h"
#include "pipeline/textstamp.h"

#include <QHash>

#include <exception>
#include <optional>
#include <utility>

#include <sys/stat.h>

namespace vindrel {

namespace cli {

namespace {

int usageError(QTextStream &err, const QString &message)
{
    err << kProgramName << ": " << message << '\n' << "Try '" << kProgramName << " --help' for more information.\n";
    return kBatchUsageError;
}

// The counts the summary line gives, by status.
struct Counts {
    int saved = 0, exists = 0, missing = 0, notPhoto = 0, failed = 0;

    void add(Status status)
    {
        switch (status) {
        case Status::Saved: ++saved; break;
        case Status::Exists: ++exists; break;
        case Status::Missing: ++missing; break;
        case Status::NotPhoto: ++notPhoto; break;
        case Status::Failed: ++failed; break;
        }
    }
    QString summary() const
    {
        return QStringLiteral("saved %1, exists %2, missing %3, not-photo %4, failed %5\n")
            .arg(saved)
            .arg(exists)
            .arg(missing)
            .arg(notPhoto)
            .arg(failed);
    }
};

// The file's identity, to tell one file under two names; nullopt when nothing is there.
std::optional<std::pair<dev_t, ino_t>> fileIdentity(const QString &path)
{
    // The device and inode numbers together name a file. stat follows links, so a link and its
    // target compare equal, as do two hard links.
    struct stat info;
    if (path.isEmpty() || ::stat(encodeFileName(path).constData(), &info) != 0)
        return std::nullopt;
    return std::make_pair(info.st_dev, info.st_ino);
}

// A report must not replace a file the run reads: a photo, the list, the
// settings or the logo.
void refuseReportOverInputs(const CommandLine &line, const QStringList &inputs)
{
    // Only a report file that already exists can be one of the inputs, so a report on standard
    // output and a new name both pass.
    if (!line.report || *line.report == kStandardStream)
        return;
    const auto report = fileIdentity(*line.report);
    if (!report)
        return;
    for (const QString &input : inputs) {
        // An input that cannot be looked up gives nullopt, which does not equal the report's
        // identity, so a missing settings file or an empty logo path refuses nothing.
        if (fileIdentity(input) == report)
            throw UsageError(QStringLiteral("--report %1 is also an input (%2); give the report another name")
                                 .arg(displayFileName(*line.report), displayFileName(absolutePath(input))));
    }
}

// How the report names a photo and its output: absolute, or (--report-relative)
// as the PATH or list entry gave it, the output from the --out DIR as given or
// from the photo's own name.
class ReportNames {
public:
    // The collector is held by reference and must outlive this object. The output folder is kept
    // in two forms: as the user gave it, for showing, and absolute with a closing separator, for
    // matching output paths. An --out value is taken before the settings' savePath.
    ReportNames(const CommandLine &line, const PhotoCollector &collector, const Settings &settings)
        : mRelative(line.reportRelative), mCollector(collector)
    {
        const std::optional<QString> out = givenValue(line, "out");
        mOutGiven = out ? *out : settings.savePath;
        mOutFolder = mOutGiven.isEmpty() ? QString() : withTrailingSeparator(absolutePath(mOutGiven));
    }

    QString source(const QString &photo) const { return mRelative ? mCollector.givenNameOf(photo) : photo; }
    QString output(const QString &photo, const QString &output) const
    {
        if (!mRelative || output.isNull())
            return output;
        // With --out web in /home/u, the output /home/u/web/a/b.jpg becomes web/a/b.jpg. The
        // closing separator in mOutFolder keeps /home/u/web2/b.jpg from matching.
        if (!mOutFolder.isEmpty() && output.startsWith(mOutFolder))
            return withTrailingSeparator(mOutGiven) + output.mid(mOutFolder.size());
        // The output takes the folder part of the photo's given name: for pics/a.jpg an output
        // named b.jpg is reported as pics/b.jpg, and for plain a.jpg as b.jpg.
        return dirOf(source(photo)) + fileNameOf(output);
    }

private:
    bool mRelative;
    const PhotoCollector &mCollector;
    QString mOutGiven;
    QString mOutFolder;
};

int runCommand(const QStringList &arguments, const BatchConsole &console)
{
    const CommandLine line = parseArguments(arguments);
    // Help and version are answered before the settings are read, so they work without a usable
    // settings file. Help wins when both are given.
    if (line.help) {
        console.out << helpText(line);
        return kBatchAllSaved;
    }
    if (line.version) {
        console.out << kProgramName << ' ' << VINDREL_VERSION << '\n';
        return kBatchAllSaved;
    }
    // Declared ahead of the collector and the progress, whose callbacks hold a reference to it, so
    // it is destroyed after them.
    VipsWarnings warnings;
    QTextStream &err = console.err;
    // With the report on standard output, the lines meant for people go to standard error.
    const bool reportToOut = line.report == kStandardStream;
    QTextStream &human = reportToOut ? err : console.out;
    const bool terminal = reportToOut ? console.errTerminal : console.outTerminal;

    // Everything the command line, the settings and the output folder can get
    // wrong is told before any photo is read.
    const Settings settings = withOptions(readSettings(line, err, console.errTerminal && !line.quiet), line);
    const ComposeSettings compose = composeSettingsFrom(settings);
    OutputSettings output = outputSettings(settings, line);
    checkOutputFolder(output);
    const Logo logo = loadLogo(settings, line);
    checkTextFont(settings, line);
    QStringList paths = line.paths;
    // Names from the list come after those on the command line and are collected in the same way.
    if (line.filesFrom)
        paths += readNameList(line, console.in);

    PhotoCollector collector([&warnings] { return warnings.take(); });
    for (const QString &path : paths)
        collector.addPath(path);
    const QStringList photos = collector.photos();
    QStringList inputs = photos;
    inputs << settingsPath(line) << settingsLogoPath(settings.logoFileName, line);
    // The list is an input file only when it has a name; a list read from standard input has
    // nothing to protect.
    if (line.filesFrom && *line.filesFrom != kStandardStream)
        inputs << *line.filesFrom;
    // Must come before the Report is given its path, as the check protects what is already under
    // that name.
    refuseReportOverInputs(line, inputs);
    Report report = line.report ? Report(*line.report, line.reportAppend, console.out) : Report();
    const ReportNames names(line, collector, settings);

    Progress progress(human, err, terminal, line.quiet, photos);
    progress.setWarnings([&warnings] { return warnings.take(); });
    Counts counts;
    // A refused path makes the exit code 1 only when it is marked as a fault or has the status
    // Failed. Other refusals are counted and reported, but a run with three photos saved and one
    // such refusal still returns 0.
    bool faults = false;
    for (const Refusal &refusal : collector.refusals()) {
        counts.add(refusal.status);
        faults = faults || refusal.fault;
        const QString shown = refusal.path.isEmpty() ? QStringLiteral("''") : displayFileName(refusal.path);
        progress.tell(QStringLiteral("%1 %2: %3").arg(statusName(refusal.status), shown, refusal.text), refusal.fault);
        report.add({line.reportRelative ? refusal.given : refusal.path, QString(), refusal.status, refusal.text,
                    reasonCode(refusal.reason)});
    }
    for (const QString &warning : collector.warnings())
        progress.tell(QStringLiteral("warning: ") + warning, false);
    if (const QString lacking = charactersWithoutGlyph(compose.text.font, compose.text.line); !lacking.isEmpty())
        progress.tell(QStringLiteral("warning: the font '%1' has no glyph for '%2'; the text line takes them from "
                                     "another font")
                          .arg(compose.text.font, lacking),
                      false);
    if (line.keepTree) {
        // The photo's place in the collected tree is made anew under the output folder. The
        // function refers to output and collector, so both must live until runBatch returns.
        output.folderFor = [&](const QString &photo) {
            return makeFoldersInside(output.folder, collector.placeOf(photo));
        };
    }

    // What the run says of each photo, and its report line.
    QHash<int, ReportLine> notes;
    // Filled by hooks.written and emptied by reportLine. A file's details reach the report only if
    // they are put in before the line for the same index is made.
    QHash<int, WrittenFile> written;
    // The hooks that settle a photo's outcome go through here, so the summary counts and the
    // report lines stay in step. An index without a written file gets nullopt, and a null name
    // stays null through names.output.
    const auto reportLine = [&](int index, const QString &name, Status status, const QString &reason,
                                const QString &code) {
        counts.add(status);
        const std::optional<WrittenFile> file =
            written.contains(index) ? std::optional<WrittenFile>(written.take(index)) : std::nullopt;
        report.add({names.source(photos[index]), names.output(photos[index], name), status, reason, code, file});
    };
    BatchHooks hooks;
    hooks.nameShared = [&](int index, int earlier, const QString &firstChoice) {
        const QString reason = QStringLiteral("shares the output name %1 with %2")
                                   .arg(displayFileName(fileNameOf(firstChoice)), displayFileName(photos[earlier]));
        // Kept until the photo is saved, when hooks.saved moves the reason and its code into the
        // report line. The note itself is told at once.
        notes.insert(index, {QString(), QString(), Status::Saved, reason, reasonCode(ErrorReason::NameShared)});
        progress.tell(QStringLiteral("note: %1 %2").arg(displayFileName(photos[index]), reason), false);
    };
    hooks.written = [&](int index, const WrittenFile &file) { written.insert(index, file); };
    // A damaged photo saved as decoded (--accept-damaged) has the damage as its reason.
    hooks.saved = [&](int index, const QString &name, const QString &damage) {
        // Taken out even when the photo is damaged. A report line holds one reason, and the damage
        // goes before the shared name, which hooks.nameShared has already told.
        const ReportLine note = notes.take(index);
        if (damage.isEmpty()) {
            reportLine(index, name, Status::Saved, note.reason, note.reasonCode);
        } else {
            const QString reason = englishText(ErrorReason::Damaged, damage);
            reportLine(index, name, Status::Saved, reason, reasonCode(ErrorReason::Damaged));
            progress.tell(QStringLiteral("note: %1 saved %2").arg(displayFileName(photos[index]), reason), false);
        }
        progress.saved(index, name);
    };
    hooks.skipped = [&](int index, const QString &name) {
        reportLine(index, name, Status::Exists, QString(), QString());
        progress.exists(index, name);
    };
    // A failed photo is reported and the run goes on with the next one.
    QHash<int, ReportLine> failures;
    hooks.failedBecause = [&](int index, const Error &error) {
        // A save that failed names the file it was writing, unless its message (ours, in English) does.
        const auto *save = dynamic_cast<const SaveError *>(&error);
        // An Unknown reason with no detail marks a message that is complete by itself, so it is
        // not put behind "cannot save NAME:".
        const bool ownWords = error.reason() == ErrorReason::Unknown && error.detail().isEmpty();
        const QString why =
            save && !save->name().isEmpty() && !ownWords
                ? QStringLiteral("cannot save %1: %2").arg(displayFileName(save->name()), englishText(error))
                : englishText(error);
        // Only stored here; hooks.failed makes the report line and the count.
        failures.insert(index, {QString(), QString(), Status::Failed, why, reasonCode(error.reason())});
    };
    // The two texts passed in are left unused: the English reason comes from what
    // hooks.failedBecause stored for this index, so that hook has to run first. Without a stored
    // entry, take gives an empty ReportLine.
    hooks.failed = [&](int index, const QString &, const QString &) {
        const ReportLine failure = failures.take(index);
        reportLine(index, QString(), Status::Failed, failure.reason, failure.reasonCode);
        progress.failed(index, failure.reason);
        return FailureAnswer::Ignore;
    };
    // A report that cannot be written ends the run: its result would be lost.
    hooks.stopRequested = [&] { return !report.error().isEmpty(); };
    progress.begin();
    // The hooks refer to local variables of this function, so no hook may be called after runBatch
    // has returned.
    runBatch(photos, compose, logo, output, hooks, line.jobs);
    progress.end();

    const bool reportWhole = report.finish();
    if (!reportWhole)
        err << kProgramName << ": " << report.error() << '\n';
    // Photos skipped as existing do not spoil success; an incomplete report does, even when all
    // the photos were saved.
    const bool success = reportWhole && !faults && counts.failed == 0;
    // --quiet hides the summary only of a run that succeeded.
    if (!line.quiet || !success)
        human << counts.summary();
    return success ? kBatchAllSaved : kBatchSomeFailed;
}

} // namespace

} // namespace cli

int runBatchCommand(const QStringList &arguments, const BatchConsole &console)
{
    int code = kBatchAllSaved;
    // The UsageError handler stands first because it alone gives kBatchUsageError. Anything the
    // wider handlers catch, such as std::bad_alloc in the last one, gives kBatchSomeFailed.
    try {
        code = cli::runCommand(arguments, console);
    } catch (const cli::UsageError &e) {
        code = cli::usageError(console.err, e.message());
    } catch (const Error &e) {
        console.err << cli::kProgramName << ": " << e.message() << '\n';
        code = kBatchSomeFailed;
    } catch (const std::exception &e) {
        console.err << cli::kProgramName << ": " << e.what() << '\n';
        code = kBatchSomeFailed;
    }
    // Reached after success and after the errors caught above, so buffered text is written out
    // before the caller gets the code.
    console.out.flush();
    console.err.flush();
    return code;
}

int runBatchCommand(const QStringList &arguments, QTextStream &out, QTextStream &err, bool terminal)
{
    // The error stream is taken as no terminal, so with the report on standard output the progress
    // is not redrawn.
    return runBatchCommand(arguments, BatchConsole{out, err, nullptr, terminal, false});
}

QStringList batchArguments(int argc, const char *const argv[])
{
    // mid(1) drops the program name and gives an empty list when there is nothing after it.
    return decodeArguments(argc, argv).mid(1);
}

} // namespace vindrel
