// Measures how long the window's thread is kept from its events while files
// are added, a batch runs and a folder is scanned: a 10 ms timer records the
// longest gap between its ticks, and the window thread's own CPU time is
// read from the system. A measuring tool, not a test.
//
//   vindrel-responsiveness [--side N] [--logo FILE] [--scan FOLDER] [--add FOLDER]
//                          [--pick-folder FOLDER] [--drop-target SECONDS] PHOTO...
//
// --add hands every file of FOLDER to the window at once, as a drop does.
// --pick-folder opens the desktop's folder picker at FOLDER for two seconds.
// --drop-target shows the window at the screen's top left and waits up to
// SECONDS for a drop from another program (bench/drop-check.sh makes one):
// the longest pause while the drag moves over the list, the moves seen, and
// the photos the drop listed.
#include "app/dialogs.h"
#include "app/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace {

// Answers every box with its default button and every picker from a script.
class AutoDialogs : public vindrel::Dialogs {
public:
    QString folder;
    QStringList pictures;
    vindrel::BoxButton messageBox(QWidget *, vindrel::BoxKind, const QString &, const QString &, int buttons) override
    {
        return vindrel::defaultButtonOf(buttons) == vindrel::BoxRetry ? vindrel::BoxIgnore
                                                                      : vindrel::defaultButtonOf(buttons);
    }
    vindrel::BoxAnswer ask(QWidget *parent, const vindrel::BoxQuestion &q) override
    {
        return {messageBox(parent, q.kind, q.caption, q.text, q.buttons), false};
    }
    std::optional<QString> pickFolder(QWidget *, const QString &, const QString &) override { return folder; }
    QStringList openPictures(QWidget *, const QString &, const QString &, const QString &, bool) override
    {
        return pictures;
    }
    vindrel::ReportChoice showRunReport(QWidget *, const vindrel::RunReport &) override
    {
        return vindrel::ReportChoice::Close;
    }
};

// Records the longest pause between ticks of a 10 ms timer.
class PauseMeter {
public:
    PauseMeter()
    {
        mTimer.setInterval(10);
        QObject::connect(&mTimer, &QTimer::timeout, [this] { mLongest = std::max(mLongest, mClock.restart()); });
    }
    void start()
    {
        mLongest = 0;
        mClock.start();
        mTimer.start();
    }
    qint64 stop()
    {
        mTimer.stop();
        return std::max(mLongest, mClock.elapsed());
    }

private:
    QTimer mTimer;
    QElapsedTimer mClock;
    qint64 mLongest = 0;
};

// CPU time used by the calling thread so far, in milliseconds.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Watches the drags over a widget: when the first enters, how many moves
// follow, and whether a drop came.
class DragWatch : public QObject {
public:
    int moves = 0;
    bool entered = false;
    bool dropped = false;
    std::function<void()> onEnter, onDrop;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::DragEnter && !entered) {
            entered = true;
            if (onEnter)
                onEnter();
        } else if (event->type() == QEvent::DragMove) {
            ++moves;
        } else if (event->type() == QEvent::Drop && !dropped) {
            dropped = true;
            if (onDrop)
                onDrop();
        }
        return false;
    }
};

void waitUntilIdle(vindrel::MainWindow &window)
{
    if (window.isIdle())
        return;
    QEventLoop loop;
    QObject::connect(&window, &vindrel::MainWindow::idle, &loop, &QEventLoop::quit);
    loop.exec();
}

// Wall time, window-thread CPU time and longest pause of one piece of work,
// from its start until the window is idle again.
template <typename F> void measure(const char *what, vindrel::MainWindow &window, PauseMeter &meter, F &&work)
{
    QElapsedTimer clock;
    const double cpu = threadCpuMs();
    meter.start();
    clock.start();
    work();
    waitUntilIdle(window);
    const qint64 wall = clock.elapsed();
    std::printf("%s: %lld ms, window thread CPU %.0f ms, longest pause %lld ms\n", what, wall, threadCpuMs() - cpu,
                meter.stop());
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString side = "1600", logo, scan, add, pick;
    int dropSeconds = 0;
    QStringList photos;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--side" && i + 1 < args.size())
            side = args[++i];
        else if (args[i] == "--logo" && i + 1 < args.size())
            logo = args[++i];
        else if (args[i] == "--scan" && i + 1 < args.size())
            scan = args[++i];
        else if (args[i] == "--add" && i + 1 < args.size())
            add = args[++i];
        else if (args[i] == "--pick-folder" && i + 1 < args.size())
            pick = args[++i];
        else if (args[i] == "--drop-target" && i + 1 < args.size())
            dropSeconds = args[++i].toInt();
        else
            photos << QFileInfo(args[i]).absoluteFilePath();
    }
    QTemporaryDir settingsDir;
    QDir::setCurrent(settingsDir.path());
    QFile ini("Config.ini");
    ini.open(QIODevice::WriteOnly);
    ini.write(QStringLiteral("[Resize]\nWidthHeight=%1\n[Logo]\nFileName=%2\nZoom=10\nPosition=2\nMarginX=20\n"
                             "MarginY=10\n[Save]\nSelfPath=0\nPath=%3\n")
                  .arg(side, logo, settingsDir.path())
                  .toUtf8());
    ini.close();

    AutoDialogs dialogs;
    vindrel::MainWindow window(&dialogs);
    if (dropSeconds > 0)
        window.move(0, 0);
    window.show();
    // Let the first paint of the window happen before anything is measured.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    waitUntilIdle(window);
    PauseMeter meter;

    auto *list = window.findChild<QListWidget *>("photoList");
    if (!add.isEmpty()) {
        QStringList files;
        for (const QString &name : QDir(add).entryList(QDir::Files, QDir::Name))
            files << QDir(add).absoluteFilePath(name);
        const QString what = QStringLiteral("add %1 files").arg(files.size());
        measure(qPrintable(what), window, meter, [&] { window.addFiles(files); });
        std::printf("  %d listed\n", list->count());
        window.clearListClicked();
    }
    if (!photos.isEmpty()) {
        const QString what = QStringLiteral("add %1 photos").arg(photos.size());
        measure(qPrintable(what), window, meter, [&] { window.addFiles(photos); });
        QElapsedTimer clock;
        clock.start();
        const QString run = QStringLiteral("batch of %1 photos").arg(photos.size());
        measure(qPrintable(run), window, meter, [&] { window.startProcess(); });
        std::printf("  %.3f s per photo\n", clock.elapsed() / 1000.0 / photos.size());
    }
    if (dropSeconds > 0) {
        DragWatch watch;
        qint64 hoverPause = 0;
        QElapsedTimer clock;
        watch.onEnter = [&] { meter.start(); };
        watch.onDrop = [&] {
            hoverPause = meter.stop();
            clock.start();
        };
        list->viewport()->installEventFilter(&watch);
        std::printf("drop target ready\n");
        std::fflush(stdout);
        QElapsedTimer waited;
        waited.start();
        while (!watch.dropped && waited.elapsed() < dropSeconds * 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!watch.dropped) {
            std::printf("no drop within %d s (%d moves seen)\n", dropSeconds, watch.moves);
            return 1;
        }
        // The drop's photos are listed once the window is idle again; a
        // short wait first lets a drop whose work never started show as such.
        QElapsedTimer after;
        after.start();
        while (after.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        waitUntilIdle(window);
        std::printf("drag over the list: %d moves, longest pause %lld ms\n", watch.moves, hoverPause);
        std::printf("drop: %d photos listed %lld ms after it\n", list->count(), clock.elapsed());
        return 0;
    }
    if (!pick.isEmpty()) {
        // The desktop's folder picker, opened at the folder and closed after
        // two seconds: the longest pause is how long it kept the window waiting.
        vindrel::QtDialogs real;
        QTimer::singleShot(2000, [] {
            if (QWidget *dialog = QApplication::activeModalWidget())
                dialog->close();
        });
        measure("folder picker", window, meter, [&] { real.pickFolder(&window, QStringLiteral("Выбор папки"), pick); });
    }
    if (!scan.isEmpty()) {
        window.clearListClicked();
        QElapsedTimer clock;
        clock.start();
        measure("scan", window, meter, [&] { window.findAllFiles(scan); });
        const qint64 total = clock.elapsed();
        std::printf("  %d photos listed (%.0f photos/s)\n", list->count(),
                    list->count() * 1000.0 / std::max<qint64>(total, 1));
    }
    return 0;
}
