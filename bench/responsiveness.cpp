// Measures how long the window's thread is kept from its events while files
// are added, a batch runs and a folder is scanned: a 10 ms timer records the
// longest gap between its ticks, and the window thread's own CPU time is
// read from the system. A measuring tool, not a test.
//
//   vindrel-responsiveness [--side N] [--logo FILE] [--scan FOLDER] [--add FOLDER]
//                          [--pick-folder FOLDER] [--drop-target SECONDS] PHOTO...
//   vindrel-responsiveness --stamp-changes N [--side N] [--logo FILE] [--text TEXT] PHOTO
//
// --add hands every file of FOLDER to the window at once, as a drop does.
// --pick-folder opens the desktop's folder picker at FOLDER for two seconds.
// --drop-target shows the window at the screen's top left and waits up to
// SECONDS for a drop from another program (bench/drop-check.sh makes one):
// the longest pause while the drag moves over the list, the moves seen, and
// the photos the drop listed.
// --stamp-changes times the preview following the settings: the first
// composition of PHOTO, then N changes of the stamp alone (size, place,
// margin in turn), each from the change to the new picture painted in the
// preview, and a few changes of the side, which fit the photo again; no
// batch is run.
#include "app/dialogs.h"
#include "app/mainwindow.h"
#include "app/spinfield.h"

#include <QApplication>
#include <QComboBox>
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
#include <vector>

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
    std::optional<QString> pickColour(QWidget *, const QString &, const QString &) override { return std::nullopt; }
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

// Calls back on every paint of the widget it watches.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(std::function<void()> painted) : mPainted(std::move(painted)) { }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            QMetaObject::invokeMethod(this, mPainted, Qt::QueuedConnection);
        return false;
    }

private:
    std::function<void()> mPainted;
};

// Serves events until the window has put a composed preview on screen and
// the preview's view has painted it.
void waitForPreview(vindrel::MainWindow &window)
{
    QEventLoop loop;
    bool shown = false;
    QWidget *view = window.findChild<QWidget *>("previewView");
    PaintWatch watch([&] {
        if (shown)
            loop.quit();
    });
    view->installEventFilter(&watch);
    QObject::connect(&window, &vindrel::MainWindow::previewShown, &loop, [&] { shown = true; });
    loop.exec();
    view->removeEventFilter(&watch);
}

// Milliseconds from each change to its picture on screen.
std::vector<double> timeChanges(vindrel::MainWindow &window, int count, const std::function<void(int)> &change)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer clock;
        clock.start();
        change(i);
        waitForPreview(window);
        times.push_back(clock.nsecsElapsed() / 1e6);
        waitUntilIdle(window);
    }
    return times;
}

void printTimes(const char *what, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    std::printf("%s: %zu changes, median %.1f ms, slowest %.1f ms\n", what, times.size(), times[times.size() / 2],
                times.back());
}

// The first composition of the photo, then changes of the stamp alone and of the side.
void measureStampChanges(vindrel::MainWindow &window, const QString &photo, int count, int side)
{
    QElapsedTimer clock;
    clock.start();
    window.addFiles(QStringList{photo});
    waitForPreview(window);
    std::printf("first composition: %lld ms (%d x %d)\n", clock.elapsed(), window.previewPicture().width,
                window.previewPicture().height);
    waitUntilIdle(window);
    auto *size = window.findChild<vindrel::SpinField *>("logoSizeField");
    auto *place = window.findChild<QComboBox *>("cornerBox");
    auto *margin = window.findChild<vindrel::SpinField *>("marginXField");
    printTimes("stamp changes", timeChanges(window, count, [&](int i) {
                   switch (i % 3) {
                   case 0: size->setText(QString::number(5 + i % 20)); break;
                   case 1: place->setCurrentIndex(i % place->count()); break;
                   default: margin->setText(QString::number(10 + i % 30)); break;
                   }
               }));
    auto *sideField = window.findChild<vindrel::SpinField *>("maxSideField");
    printTimes("side changes", timeChanges(window, std::max(3, count / 10),
                                           [&](int i) { sideField->setText(QString::number(side - 8 * (i + 1))); }));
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
    QString side = "1600", logo, scan, add, pick, text;
    int stampChanges = 0;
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
        else if (args[i] == "--stamp-changes" && i + 1 < args.size())
            stampChanges = args[++i].toInt();
        else if (args[i] == "--text" && i + 1 < args.size())
            text = args[++i];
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
                             "MarginY=10\n[Save]\nSelfPath=0\nPath=%3\n[Text]\nLine=%4\n")
                  .arg(side, logo, settingsDir.path(), text)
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

    if (stampChanges > 0 && !photos.isEmpty()) {
        measureStampChanges(window, photos.first(), stampChanges, side.toInt());
        return 0;
    }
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
