#include "app/mainwindow.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--version") {
            std::printf("vindrel %s\n", VINDREL_VERSION);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(vindrel::kApplicationTitle);
    QApplication::setApplicationDisplayName(QString());

    // The window is laid out for Tahoma's metrics; where the system lacks it,
    // take the free metric-compatible one that Debian ships, if installed.
    if (!QFontDatabase::families().contains(QStringLiteral("Tahoma")))
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));

    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("vindrel")));
    vindrel::TMF window;
    // Open centred on the screen.
    if (const QScreen *screen = window.screen()) {
        const QRect area = screen->availableGeometry();
        window.move(area.center() - window.rect().center());
    }
    window.show();

    // Photos named on the command line (as "Open with" passes them) are
    // added once the window is up, through the same rules as the file dialog.
    QStringList photos;
    for (const QString &arg : app.arguments().mid(1))
        photos << QFileInfo(arg).absoluteFilePath();
    if (!photos.isEmpty())
        QTimer::singleShot(0, &window, [&window, photos] { window.AddFiles(photos); });
    return app.exec();
}
