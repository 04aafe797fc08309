// The window program started as a user would, where no window can open.
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Outcome {
    // Tells a normal exit from a crash; exitCode has a meaning only after a normal one.
    QProcess::ExitStatus exitStatus;
    int exitCode;
    QByteArray errorText;
};

// Runs the window program in an empty folder with the display variables
// taken away and those of the case set, at most 30 s.
Outcome startWindow(const QStringList &arguments, const QList<std::pair<QString, QString>> &variables,
                    const QString &folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed so that the desktop the tests run on can't give the program a display. The variables
    // of the case go in afterwards; the other way round, a DISPLAY set by the case would be lost
    // again.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        environment.remove(QString::fromLatin1(name));
    for (const auto &[name, value] : variables)
        environment.insert(name, value);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(VINDREL_WINDOW_BINARY), arguments);
    if (!process.waitForFinished(30000)) {
        // A program still running after 30 s is killed, and the second wait collects its end. The
        // kill counts as a crash, so the check for NormalExit fails instead of the test hanging.
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus(), process.exitCode(), process.readAllStandardError()};
}

} // namespace

TEST(WindowStart, WithoutADisplayItSaysSoOnceAndExitsTwo)
{
    struct Case {
        const char *what;
        QList<std::pair<QString, QString>> variables;
        QStringList arguments;
        const char *reason; // in the one line printed
    };
    // The reason must name what actually stood in the way. In the last case DISPLAY is set too,
    // but the platform from the command line is the one tried, so the message has "nonesuch" and
    // not :97.
    const Case cases[] = {
        {"no display variable", {}, {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"an X server that is not there", {{"DISPLAY", ":97"}}, {}, "could not connect to display :97"},
        {"a platform that does not exist", {{"QT_QPA_PLATFORM", "nonesuch"}}, {}, "\"nonesuch\""},
        {"the same named on the command line", {{"DISPLAY", ":97"}}, {"-platform", "nonesuch"}, "\"nonesuch\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const Outcome outcome = startWindow(c.arguments, c.variables, folder.path());
        // Qt aborts the process when it finds no usable platform, which would show here as a crash
        // and not as exit code 2.
        EXPECT_EQ(outcome.exitStatus, QProcess::NormalExit) << "Qt aborted: " << outcome.errorText.toStdString();
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_EQ(outcome.errorText.count('\n'), 1) << outcome.errorText.toStdString();
        EXPECT_TRUE(outcome.errorText.startsWith("vindrel: ")) << outcome.errorText.toStdString();
        EXPECT_TRUE(outcome.errorText.contains(c.reason)) << outcome.errorText.toStdString();
        // Nothing was written where it was started.
        EXPECT_TRUE(QDir(folder.path()).isEmpty());
    }
}

TEST(WindowStart, HelpAndVersionNeedNoDisplay)
{
    // Both options run with the display variables removed and none put back, so they must be
    // answered before a display is needed. Nothing may appear on the error output.
    for (const char *option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        QTemporaryDir folder;
        const Outcome outcome = startWindow({QString::fromLatin1(option)}, {}, folder.path());
        EXPECT_EQ(outcome.exitStatus, QProcess::NormalExit);
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_TRUE(outcome.errorText.isEmpty()) << outcome.errorText.toStdString();
    }
}
