#pragma once

#include "base/rgbimage.h"
#include "photos/photolist.h"
#include "pipeline/batchexport.h"
#include "pipeline/logo.h"
#include "settings/settingsfile.h"

#include "app/dialogs.h"
#include "app/windowlayout.h"
#include "app/workqueue.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <memory>
#include <optional>

namespace Ui {
class MainWindow;
}

namespace vindrel {

class DropTarget;
struct SettingField;

// The main window. Its handlers read the controls, call the core and show
// the results; the window's controls are the settings.
//
// Waiting is a state of the window, never a loop inside a handler: long work
// (probing an addition, a folder scan, a run, composing the preview, loading
// the logo) runs on a worker, and its results come back to the window's
// thread as queued calls, each handled whole. Additions, scans and runs are
// one at a time, in the order the work queue keeps; the window shows what
// the queue reports and answers its questions.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    // Uses dialogs for every box and dialog (the desktop's own when null), and
    // keeps "Config.ini" in settingsDir (the current folder when empty).
    explicit MainWindow(Dialogs *dialogs = nullptr, QWidget *parent = nullptr, const QString &settingsDir = QString());
    ~MainWindow() override;

    // Adds photos that pass the probe, the photo minimum and the duplicate
    // test, selects the last one added and composes its preview; composition
    // errors are swallowed here. Returns at once: the paths are copied and
    // added after any addition, scan or run already under way.
    void addFiles(const QStringList &paths);
    // The same for a text of paths separated by line breaks.
    void addFiles(const QString &text);

    // Shows an error the way the program's general error handler does.
    void showError(const QString &message);

    // Sizes the window for a screen whose free area is available: the design
    // size where it fits with the window's frame, smaller (down to the
    // minimum) where it does not; centred on the area.
    void placeOn(const QRect &available);

    const QString &settingsDir() const { return mSettingsDir; }
    const RgbImage &previewPicture() const { return mPreview; }
    const Logo &logo() const { return mLogo; }
    // An addition, a scan or a run is under way.
    bool isBusy() const { return mQueue.isBusy(); }
    // Nothing under way, nothing queued, no preview or logo being made.
    bool isIdle() const;
    // The real path of list entry row (the list shows names a person can read).
    QString entryPath(int row) const;
    // Every entry's real path, in list order.
    QStringList entryPaths() const;

    // Handlers, public so tests can drive them the way a click does.
    void addFolderClicked();
    void clearListClicked();
    void chooseLogoClicked();
    void chooseOutputFolderClicked();
    void startOrStopClicked();
    void removeLogoClicked();
    void chooseTextColourClicked();
    void addFilesClicked();
    void besideSourceClicked();
    void toFolderClicked();
    void suffixEdited();
    void photoDoubleClicked();
    // Takes the selected entries out of the list (Delete, or the list's menu).
    void removeSelectedClicked();
    // Puts the list in the order of the file names.
    void sortByNameClicked();
    // Any setting's control has changed: the preview follows (see settingChanged).
    void settingChanged();
    void openLogo();
    void findAllFiles(const QString &dir);
    void startProcess();
    void enableControls(bool enabled);
    void updateSaveControls();
    void loadWindowSettings();
    void saveWindowSettings();
    // The settings as the controls hold them now, with the dialogs' last folders:
    // what closing saves and what a preview or a run composes from.
    Settings windowSettings() const;

    // What the preview says of the stamp: the logo's size on the photo, and why the
    // text could not be drawn, if it could not.
    QString stampInfo() const;

Q_SIGNALS:
    // The window has become idle (see isIdle).
    void idle();
    // A composed preview has been put on screen.
    void previewShown();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct PreviewRequest {
        QString path;
        bool reportErrors; // a double-click shows its error; the others swallow it
        bool reuseFitted;  // a change of the settings: the fitted photo kept may serve
    };
    // The previewed photo fitted to the side, kept so that a change of the stamp alone is
    // stamped on it again instead of the photo being decoded anew.
    struct FittedPhoto {
        QString path;
        ComposeSettings settings; // the settings it was fitted with
        std::shared_ptr<const RgbImage> picture;
    };
    struct PreviewResult;

    // Runs a handler; an error that escapes it goes to the general error handler.
    template <typename F> void guarded(F &&handler);
    // Runs work on a worker thread.
    template <typename F> void onWorker(F &&work);
    // Runs step later on the window's thread, guarded.
    template <typename F> void onWindow(F &&step);
    // A slot that runs handler guarded.
    template <typename... Args> auto guardedSlot(void (MainWindow::*handler)(Args...));

    void connectControls();
    void connectSettingControl(const SettingField &field);
    void followPreview();
    void connectQueue();
    void setUpPhotoList();
    void showListMenu(const QPoint &at);
    void addListItems(const QStringList &paths);
    void relistPhotos(const QStringList &paths, const QString &current);
    void clearPreview();
    void showPhotoCount();
    void setPreviewCaption(const QString &caption, const QString &path);
    void showProgress(const QString &text, int done, int total, const QString &barText = {});
    void hideProgress(const QString &notice = {});
    void showRunTimes();
    void showRunWaiting();
    void showScanning(bool scanning);
    // Shows the picture with the line saying what its file is.
    void setPreview(RgbImage picture, const QString &fileLine = {});
    ComposeSettings composeSettings() const;
    OutputSettings outputSettings() const;

    void settle();
    void additionStarted();
    void listFound(const QStringList &paths);
    void addingProgressed(int done, int total);
    void finishAddition(const AdditionReport &report);
    void scanStarted();
    void finishScan();
    void startRun(RunJob *job);
    void showRunStep(int index, RgbImage *picture, const QString &path, int count);
    void showRunFile(int index, const WrittenFile &file);
    void runFailed(int index, const QString &name, const QString &why, const QString &photo, FailureAnswer *answer);
    BoxButton askAboutFailure(const QString &name, const QString &why, const QString &photo);
    void savedDamaged(int index, const QString &photo, const QString &damage);
    void finishRun(const BatchResult &result, const QString &error, bool stopped);
    void reportProblems(const QList<RunProblem> &problems);
    void composePreview(bool reportErrors);
    void requestPreview(const PreviewRequest &request);
    void startCompose(PreviewRequest request);
    void previewComposed(const PreviewRequest &request, int generation, const FileCoding &coding, PreviewResult result);
    void measurePreviewFile(const QString &path, int generation, const FileCoding &coding);
    void showStampInfo(const ComposeSettings &settings, const Logo &logo, const QString &textError);
    void logoLoaded(int generation, std::optional<Logo> logo);
    void endLogoLoad();

    std::unique_ptr<Ui::MainWindow> mUi;
    WindowLayout mLayout;
    std::unique_ptr<Dialogs> mOwnDialogs;
    Dialogs *mDialogs;
    DropTarget *mDropTarget = nullptr;

    QString mSettingsDir;
    QString mLastPhotoFolder;
    QString mLastOutputFolder;
    Settings mStoredSettings; // as loaded: what the controls do not show is saved as it was

    PhotoList mPhotos;
    Logo mLogo;
    RgbImage mPreview;
    QString mLastPictureFile; // the picture dialog's last choice, in either use
    QString mSuffix;          // the suffix as last accepted
    QString mScanCaption;     // the caption before the scan under way
    QString mRunCaption;      // the caption before the run under way
    QString mStartText;       // "СТАРТ"'s own text
    bool mScanShown = false;  // the window shows a scan under way
    QString mPreviewPath;     // the entry the preview shows or is being made of
    // The photos "Повторить неудачные" saves again, for the run it queued.
    std::optional<QStringList> mRunOnly;
    QStringList mRunEntries; // what the run under way saves
    QElapsedTimer mRunClock; // since the run under way started
    int mRunDone = 0;        // photos of the run done or being saved
    QTimer mRunTicker;       // keeps the run's times current between photos
    // What the run under way could not save, or saved with a warning, by entry.
    QMap<int, RunProblem> mProblems;
    bool mComposing = false;
    FileCoding mPreviewCoding;                  // the coding of the last preview asked for
    int mPreviewEncodes = 0;                    // files of previews being made, to tell their size
    std::optional<PreviewRequest> mNextPreview; // the latest request while one is made
    std::optional<FittedPhoto> mFitted;         // the previewed photo fitted, when known
    ComposeSettings mPreviewSettings;           // what the latest preview asked for was made with
    // Bumped by every composition shown; read by the workers that measure a preview's file,
    // which one shown after theirs makes needless.
    std::atomic<int> mPreviewGeneration = 0;
    int mLogoGeneration = 0; // bumped by every logo load started
    bool mLogoLoading = false;
    // Answers given "for all remaining" failures during the current run, by reason.
    QHash<QString, BoxButton> mStandingAnswers;
    // Last: destroyed first, it waits for every worker before the rest goes.
    WorkQueue mQueue;
};

} // namespace vindrel
