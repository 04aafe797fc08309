/*
 * Carries a batch run from its arguments to an exit code. runCommand settles the options, settings
 * and logo, gathers the photos, and hands the list to runBatch, whose hooks pass each outcome to
 * both the report and the progress display. Errors travel up as exceptions to runBatchCommand,
 * which prints them, picks the exit code and flushes both streams whatever happened. The report
 * and the lines for people must not share standard output, so the latter move to the error stream
 * when the report takes it.
 */
#include "cli/batchcli.h"

#include "base/process.h"

#include "base/filename.h"
#include "cli/batchfiles.h"
#include "cli/batchhelp.h"
#include "cli/batchinputs.h"
#include "cli/batchoptions.h"
#include "cli/batchprogress.h"
#include "cli/batchreport.h"
#include "cli/batchsettings.h"
#include "pictures/vipsinit.h"
#include "pipeline/batchexport.h"

#include <exception>

namespace vindrel {

namespace cli {

namespace {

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
    const Settings settings = withOptions(readSettings(line, err, console.errTerminal && !line.quiet), line);
    const ComposeSettings compose = composeSettingsFrom(settings);
    OutputSettings output = outputSettings(settings, line);
    const Logo logo = loadLogo(settings, line, err);
    QStringList paths = line.paths;
    if (line.filesFrom)
        paths += readNameList(line, console.in);
    // Made before the collector, which already records skipped paths in it while the list is being
    // gathered.
    Report report(line.report, console.out);

    PhotoCollector collector(err, line.quiet, report);
    for (const QString &path : paths)
        collector.addPath(path);
    // Pushes the skip lines out before progress begins, since the two may go to different streams.
    err.flush();
    const QStringList photos = collector.photos();
    if (line.keepTree) {
        // A photo /p/a/x.jpg found by scanning /p has the place "a/", so with the output folder
        // /out it goes to /out/a. The lambda holds output and collector by reference; both must
        // live until runBatch returns.
        output.folderFor = [&](const QString &photo) {
            return makeFoldersInside(output.folder, collector.placeOf(photo));
        };
    }

    Progress progress(human, err, terminal, line.quiet, photos);
    // The index given to each hook points into photos, so runBatch must get this same list,
    // unchanged.
    BatchHooks hooks;
    hooks.saved = [&](int index, const QString &name) {
        report.add(photos[index], name, "saved", QString());
        progress.saved(index, name);
    };
    hooks.skipped = [&](int index, const QString &name) {
        // The reason is text for people and shows foreign bytes as U+FFFD, while the report is
        // handed the name itself with its bytes still recoverable.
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
    // Faults come from paths rejected before the run, so the result can be 1 even when every
    // listed photo was saved. Photos that are only too small, or whose output exists already,
    // leave it 0.
    return result.failures > 0 || collector.faults() > 0 ? kBatchSomeFailed : kBatchAllSaved;
}

} // namespace

} // namespace cli

int runBatchCommand(const QStringList &arguments, const BatchConsole &console)
{
    int code = kBatchAllSaved;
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
    console.out.flush();
    console.err.flush();
    return code;
}

int runBatchCommand(const QStringList &arguments, QTextStream &out, QTextStream &err, bool terminal)
{
    // With no input device, "--files-from -" ends as a usage error. The error stream is taken as
    // no terminal.
    return runBatchCommand(arguments, BatchConsole{out, err, nullptr, terminal, false});
}

QStringList batchArguments(int argc, const char *const argv[])
{
    return decodeArguments(argc, argv).mid(1);
}

} // namespace vindrel
