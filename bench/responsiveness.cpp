// Measures how long the window's thread is kept from its events while a batch
// runs and while a folder is scanned: a 10 ms timer records the longest gap
// between its ticks. A measuring tool, not a test.
//
//   vindrel-responsiveness [--side N] [--logo FILE] [--scan FOLDER] PHOTO...
#include "app/dialogs.h"
#include "app/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

// Answers every box with its default button and every picker from a script.
class AutoDialogs : public vindrel::Dialogs {
public:
    QString folder;
    QStringList pictures;
    vindrel::BoxButton messageBox(QWidget *, vindrel::BoxKind, const QString &, const QString &, int buttons) override
    {
        return vindrel::DefaultButtonOf(buttons) == vindrel::BoxRetry ? vindrel::BoxIgnore
                                                                       : vindrel::DefaultButtonOf(buttons);
    }
    std::optional<QString> pickFolder(QWidget *, const QString &, const QString &) override { return folder; }
    QStringList openPictures(QWidget *, const QString &, const QString &, const QString &, bool) override
    {
        return pictures;
    }
};

// Records the longest pause between ticks of a 10 ms timer.
class PauseMeter {
public:
    PauseMeter()
    {
        mTimer.setInterval(10);
        QObject::connect(&mTimer, &QTimer::timeout, [this] {
            mLongest = std::max(mLongest, mClock.restart());
        });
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

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString side = "1600", logo, scan;
    QStringList photos;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--side" && i + 1 < args.size())
            side = args[++i];
        else if (args[i] == "--logo" && i + 1 < args.size())
            logo = args[++i];
        else if (args[i] == "--scan" && i + 1 < args.size())
            scan = args[++i];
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
    vindrel::TMF window(&dialogs);
    window.show();
    // Let the first paint of the window happen before anything is measured.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    PauseMeter meter;

    if (!photos.isEmpty()) {
        QElapsedTimer clock;
        meter.start();
        clock.start();
        window.AddFiles(photos);
        std::printf("add %lld photos: %lld ms, longest pause %lld ms\n", qint64(photos.size()), clock.elapsed(),
                    meter.stop());
        meter.start();
        clock.restart();
        window.StartProcess();
        const qint64 total = clock.elapsed();
        std::printf("batch of %lld photos: %.3f s per photo, longest pause %lld ms\n", qint64(photos.size()),
                    total / 1000.0 / photos.size(), meter.stop());
    }
    if (!scan.isEmpty()) {
        QElapsedTimer clock;
        meter.start();
        clock.start();
        window.FindAllFiles(scan);
        const qint64 total = clock.elapsed();
        const int listed = window.findChild<QListWidget *>("lbFiles")->count();
        std::printf("scan: %d photos listed in %lld ms (%.0f photos/s), longest pause %lld ms\n", listed, total,
                    listed * 1000.0 / std::max<qint64>(total, 1), meter.stop());
    }
    return 0;
}
