#include "app/mainwindow.h"
#include "app/startup.h"
#include "app/windowlayout.h"
#include "base/error.h"
#include "base/filename.h"
#include "pictures/vipsinit.h"
#include "pipeline/outputfile.h"
#include "settings/rules.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QScreen>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <optional>

namespace {

using vindrel::StartRequest;

void print(std::FILE *stream, const QString &text)
{
    std::fputs(vindrel::displayFileName(text).toUtf8().constData(), stream);
}

// The exit status when the request ends the program before the window opens.
std::optional<int> finishEarly(const StartRequest &request)
{
    switch (request.action) {
    case StartRequest::Action::Help:
    case StartRequest::Action::Version: print(stdout, request.text); return 0;
    case StartRequest::Action::UsageError: print(stderr, request.text); return 2;
    case StartRequest::Action::Run: break;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    // Help, the version and usage errors need no display, so they are read
    // before the application object exists. A command line that may hold Qt's
    // own options (-platform, -style) is read again once the application has
    // taken them out.
    const QStringList arguments = vindrel::decodeArguments(argc, argv);
    const StartRequest early = vindrel::parseStartArguments(arguments);
    if (early.action != StartRequest::Action::UsageError || !vindrel::mayHoldQtOptions(arguments)) {
        if (const auto status = finishEarly(early))
            return *status;
    }
    // Without a display Qt would abort in the application's constructor.
    const QString noDisplay = vindrel::missingDisplayText(vindrel::currentDisplayEnvironment(arguments));
    if (!noDisplay.isEmpty()) {
        print(stderr, noDisplay);
        return 2;
    }
    std::optional<vindrel::PlatformStartGuard> platformGuard(std::in_place);
    QApplication app(argc, argv);
    platformGuard.reset();
    vindrel::installTemporaryFileCleanup();
    // The window reports what fails in its own boxes; libvips' notes on the
    // way (a damaged marker it worked around) have nobody to read them.
    vindrel::setVipsWarningSink([](const QString &) {});
    const StartRequest request = vindrel::parseStartArguments(vindrel::decodeArguments(argc, argv));
    if (const auto status = finishEarly(request))
        return *status;

    QString settingsFolder;
    QStringList photos;
    try {
        const QString here = vindrel::currentFolder();
        settingsFolder = vindrel::chooseSettingsFolder(
            request, here, vindrel::xdgConfigHome(qgetenv("XDG_CONFIG_HOME"), qgetenv("HOME")));
        photos = vindrel::absolutePaths(request.photos, here);
    } catch (const vindrel::Error &e) {
        print(stderr, QStringLiteral("vindrel: %1\n").arg(e.message()));
        return 2;
    }
    if (request.settings == vindrel::SettingsPlace::Desktop) {
        // The window still opens; saving at the end reports the failure again in a box.
        try {
            vindrel::makeSettingsFolder(settingsFolder);
        } catch (const vindrel::Error &e) {
            print(stderr, QStringLiteral("vindrel: %1\n").arg(e.message()));
        }
    }

    QApplication::setApplicationName(vindrel::applicationTitle());
    QApplication::setApplicationDisplayName(QString());
    QTranslator qtTexts;
    vindrel::loadQtTranslation(qtTexts, QLibraryInfo::path(QLibraryInfo::TranslationsPath));

    vindrel::loadDesignFont();

    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("vindrel")));
    vindrel::MainWindow window(nullptr, nullptr, settingsFolder);
    // Open centred on the screen, as large as the design where the screen has room.
    if (const QScreen *screen = window.screen())
        window.placeOn(screen->availableGeometry());
    window.show();

    // Photos named on the command line (as "Open with" passes them) are
    // added once the window is up, through the same rules as the file dialog.
    if (!photos.isEmpty())
        QTimer::singleShot(0, &window, [&window, photos] { window.addFiles(photos); });
    return app.exec();
}
