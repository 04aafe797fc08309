#pragma once

#include "photos/photolist.h"
#include "pictures/rgbimage.h"
#include "pipeline/batchexport.h"
#include "pipeline/logo.h"

#include <QHash>
#include <QRect>
#include <QWidget>
#include <atomic>
#include <memory>

namespace Ui {
class TMF;
}

namespace vindrel {

class Dialogs;
class TExDragDrop;

// The program's title, and the base of the window caption at all times.
inline const QString kApplicationTitle = QStringLiteral("Vindrel v1.2");

// The main window. Its handlers read the controls, call the core and show
// the results; the window's controls are the settings.
class TMF : public QWidget {
    Q_OBJECT
public:
    // Uses dialogs for every box and dialog (the desktop's own when null).
    explicit TMF(Dialogs *dialogs = nullptr, QWidget *parent = nullptr);
    ~TMF() override;

    // Adds photos that pass the probe, the photo minimum and the duplicate
    // test, selects the last one added and composes its preview; composition
    // errors are swallowed here.
    void AddFiles(const QStringList &paths);
    // The same for a text of paths separated by line breaks.
    void AddFiles(const QString &text);

    // Shows an error the way the program's general error handler does.
    void ShowError(const QString &message);

    const QString &settingsDir() const { return SettingsDir; }
    const RgbImage &previewPicture() const { return mPreview; }
    const Logo &logo() const { return mLogo; }
    bool isBusy() const { return mScanning || mRunning || mBackgroundWork > 0; }
    // How many photos a run works on at once (the number of cores unless set).
    void setJobs(int jobs) { mJobs = jobs; }

    // Handlers, public so tests can drive them the way a click does.
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void RadioButton1Click();
    void RadioButton2Click();
    void edPrefixExit();
    void lbFilesDblClick();
    void OpenLogo();
    void FindAllFiles(const QString &dir);
    void StartProcess();
    void EnableAll(bool enabled);
    void TestRB();
    void LoadINI();
    void SaveINI();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Runs a handler; an error that escapes it goes to the general error handler.
    template <typename F> void guarded(F &&handler);
    template <typename F> auto inBackground(F &&work) -> decltype(work());

    void applyFonts();
    void rememberDesign();
    void layoutControls();
    void connectControls();
    void setPreview(RgbImage picture);
    int CornerIndex() const;
    ComposeSettings composeSettings() const;
    OutputSettings outputSettings() const;
    void finishBusy();

    std::unique_ptr<Ui::TMF> ui;
    std::unique_ptr<Dialogs> mOwnDialogs;
    Dialogs *mDialogs;
    TExDragDrop *EDD = nullptr;

    QString SettingsDir;
    QString LastPathDir;
    QString LastPathSave;
    std::atomic<bool> StopSearch = false;
    std::atomic<bool> StopProcess = false;

    PhotoList mPhotos;
    Logo mLogo;
    RgbImage mPreview;
    QString mLastPictureFile;   // the picture dialog's last choice, in either use
    bool mScanning = false;
    bool mRunning = false;
    bool mClosePending = false;
    int mBackgroundWork = 0;      // compositions, probes, scans or runs in flight
    int mPreviewGeneration = 0;   // bumped by every composition shown
    int mJobs = DefaultJobs();
    QHash<QWidget *, QRect> mDesign;
};

} // namespace vindrel
