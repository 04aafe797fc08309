#include "app/mainwindow.h"

#include "app/dialogs.h"
#include "app/settingcontrols.h"
#include "base/error.h"
#include "base/filename.h"
#include "base/pathtext.h"
#include "dropfiles/droptarget.h"
#include "pictures/photoformat.h"
#include "settings/rules.h"
#include "settings/settingsfile.h"
#include "ui_mainwindow.h"

#include <QCheckBox>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QListWidgetItem>
#include <QRadioButton>
#include <optional>
#include <utility>

namespace vindrel {

namespace {

const QString kPictureDialogTitle = QStringLiteral("Выбор изображения логотипа");
const QString kFolderDialogTitle = QStringLiteral("Выбор папки с изображениями");
const QString kLogoFilter =
    QStringLiteral("All|*.bmp;*.jpg;*.jpe;*.jpeg;*.png|*.jpg|*.jpg;*.jpe;*.jpeg|*.bmp|*.bmp|*.png|*.png");

// A view of the picture's pixels, without a copy: valid while the picture is.
QImage imageOver(const RgbImage &picture)
{
    if (picture.isEmpty())
        return {};
    return QImage(picture.pixels.data(), picture.width, picture.height, qsizetype(picture.stride()),
                  QImage::Format_RGB888);
}

// The answer a run takes from a failure box's button.
FailureAnswer failureAnswerOf(BoxButton button)
{
    switch (button) {
    case BoxRetry: return FailureAnswer::Retry;
    case BoxIgnore: return FailureAnswer::Ignore;
    default: return FailureAnswer::Cancel;
    }
}

} // namespace

template <typename F> void MainWindow::guarded(F &&handler)
{
    try {
        handler();
    } catch (const Error &e) {
        showError(e.message());
    } catch (const std::exception &e) {
        showError(QString::fromLocal8Bit(e.what()));
    }
}

template <typename F> void MainWindow::onWorker(F &&work)
{
    mQueue.runAside(std::forward<F>(work));
}

template <typename... Args> auto MainWindow::guardedSlot(void (MainWindow::*handler)(Args...))
{
    return [this, handler](Args... args) { guarded([&] { (this->*handler)(std::forward<Args>(args)...); }); };
}

template <typename F> void MainWindow::onWindow(F &&step)
{
    QMetaObject::invokeMethod(
        this, [this, step = std::forward<F>(step)]() mutable { guarded(step); }, Qt::QueuedConnection);
}

MainWindow::MainWindow(Dialogs *dialogs, QWidget *parent, const QString &settingsDir)
    : QWidget(parent), mUi(std::make_unique<Ui::MainWindow>()),
      mOwnDialogs(dialogs ? nullptr : std::make_unique<QtDialogs>()), mDialogs(dialogs ? dialogs : mOwnDialogs.get())
{
    mUi->setupUi(this);
    mLayout.setUp(this, *mUi);
    setAutoFillBackground(true);
    mUi->settingsPanel->setAutoFillBackground(true);
    mUi->previewView->setBackdrop(QColor(128, 128, 255));
    setUpSettingControls(this);
    mUi->maxSideField->setValue(kMaxSideRange.min);
    mUi->logoSizeField->setValue(5);
    mUi->marginXField->setValue(0);
    mUi->marginYField->setValue(0);
    mUi->cornerBox->setInsertPolicy(QComboBox::NoInsert);
    mUi->cornerBox->setCurrentIndex(2);
    mUi->photoList->setSelectionMode(QAbstractItemView::SingleSelection);
    mUi->photoList->setUniformItemSizes(true);
    mUi->besideSourceButton->setChecked(true);

    // The drop target attaches itself to the list as the layout is applied.
    mDropTarget = new DropTarget(this);
    mDropTarget->setControl(mUi->photoList);
    connect(mDropTarget, &DropTarget::dropped, this,
            [this](const QStringList &paths) { guarded([this, &paths] { addFiles(paths); }); });
    mUi->suffixEdit->installEventFilter(this);

    connectControls();
    connectQueue();

    // Start-up, in this order.
    setWindowTitle(applicationTitle());
    mSettingsDir = withTrailingSeparator(settingsDir.isEmpty() ? QDir::currentPath() : settingsDir);
    clearListClicked();
    loadWindowSettings();
    suffixEdited();
    openLogo();
}

// The queue, the last member, goes first: it stops its workers and waits
// for them before anything they report to goes.
MainWindow::~MainWindow() = default;

void MainWindow::connectControls()
{
    connect(mUi->addFolderButton, &QPushButton::clicked, this, [this] { guarded([this] { addFolderClicked(); }); });
    connect(mUi->clearListButton, &QPushButton::clicked, this, [this] { guarded([this] { clearListClicked(); }); });
    connect(mUi->chooseLogoButton, &QPushButton::clicked, this, [this] { guarded([this] { chooseLogoClicked(); }); });
    connect(mUi->chooseOutputFolderButton, &QPushButton::clicked, this,
            [this] { guarded([this] { chooseOutputFolderClicked(); }); });
    connect(mUi->startButton, &QPushButton::clicked, this, [this] { guarded([this] { startOrStopClicked(); }); });
    connect(mUi->removeLogoButton, &QPushButton::clicked, this, [this] { guarded([this] { removeLogoClicked(); }); });
    connect(mUi->addFilesButton, &QPushButton::clicked, this, [this] { guarded([this] { addFilesClicked(); }); });
    connect(mUi->besideSourceButton, &QRadioButton::clicked, this,
            [this] { guarded([this] { besideSourceClicked(); }); });
    connect(mUi->toFolderButton, &QRadioButton::clicked, this, [this] { guarded([this] { toFolderClicked(); }); });
    connect(mUi->photoList, &QListWidget::itemDoubleClicked, this,
            [this] { guarded([this] { photoDoubleClicked(); }); });
    // Every setting's check box (ShrinkOnly and its like) changes what a run saves.
    for (const SettingField &field : settingFields()) {
        if (field.control == ControlKind::Check)
            connect(findChild<QCheckBox *>(QLatin1String(field.controlName)), &QCheckBox::clicked, this,
                    [this] { guarded([this] { settingBoxClicked(); }); });
    }
}

void MainWindow::connectQueue()
{
    connect(&mQueue, &WorkQueue::additionStarted, this, guardedSlot(&MainWindow::additionStarted));
    connect(&mQueue, &WorkQueue::found, this, guardedSlot(&MainWindow::listFound));
    connect(&mQueue, &WorkQueue::additionFinished, this, guardedSlot(&MainWindow::finishAddition));
    connect(&mQueue, &WorkQueue::scanStarted, this, guardedSlot(&MainWindow::scanStarted));
    connect(&mQueue, &WorkQueue::scanFinished, this, guardedSlot(&MainWindow::finishScan));
    connect(&mQueue, &WorkQueue::runStarting, this, guardedSlot(&MainWindow::startRun));
    connect(&mQueue, &WorkQueue::saving, this, guardedSlot(&MainWindow::showRunStep));
    connect(&mQueue, &WorkQueue::failed, this, guardedSlot(&MainWindow::runFailed));
    connect(&mQueue, &WorkQueue::savedDamaged, this, guardedSlot(&MainWindow::savedDamaged));
    connect(&mQueue, &WorkQueue::runFinished, this, guardedSlot(&MainWindow::finishRun));
    connect(&mQueue, &WorkQueue::closeDue, this, &QWidget::close);
    connect(&mQueue, &WorkQueue::idle, this, &MainWindow::settle);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    mLayout.place();
}

void MainWindow::showError(const QString &message)
{
    mDialogs->messageBox(this, BoxKind::Error, applicationTitle(), withFullStop(message), BoxOk);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A running addition, scan or batch is not interrupted: it ends, then the
    // window closes. What waits for its turn is dropped.
    if (mQueue.deferClose()) {
        event->ignore();
        return;
    }
    // Saved before anything (hiding, a box) can move the focus: a field that
    // still has it is saved as typed.
    guarded([this] { saveWindowSettings(); });
    event->accept();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Only leaving the suffix field puts "_" into it, not Enter.
    if (watched == mUi->suffixEdit && event->type() == QEvent::FocusOut)
        guarded([this] { suffixEdited(); });
    return QWidget::eventFilter(watched, event);
}

// ---- Enabling rules

void MainWindow::updateSaveControls()
{
    const bool beside = mUi->besideSourceButton->isChecked();
    mUi->suffixEdit->setEnabled(beside);
    mUi->chooseOutputFolderButton->setEnabled(!beside);
    mUi->outputFolderEdit->setEnabled(!beside);
}

void MainWindow::besideSourceClicked()
{
    updateSaveControls();
}

void MainWindow::toFolderClicked()
{
    updateSaveControls();
}

void MainWindow::suffixEdited()
{
    if (mUi->suffixEdit->text().isEmpty())
        mUi->suffixEdit->setText(kDefaultSuffix);
}

void MainWindow::enableControls(bool enabled)
{
    for (QWidget *w : std::initializer_list<QWidget *>{mUi->photoList, mUi->logoGroup, mUi->resizeGroup, mUi->saveGroup,
                                                       mUi->addFolderButton, mUi->clearListButton, mUi->addFilesButton})
        w->setEnabled(enabled);
}

void MainWindow::chooseOutputFolderClicked()
{
    if (const auto folder = mDialogs->pickFolder(this, kFolderDialogTitle, mLastOutputFolder)) {
        mLastOutputFolder = *folder;
        mUi->outputFolderEdit->setText(withTrailingSeparator(*folder));
    }
}

// ---- Settings

void MainWindow::loadWindowSettings()
{
    const Settings s = loadSettings(mSettingsDir + kSettingsFileName);
    // The dialogs' last folders have no control: the window keeps them.
    mLastPhotoFolder = s.lastPathDir;
    mLastOutputFolder = s.lastPathSave;
    for (const SettingField &field : settingFields())
        showSetting(this, field, s);
    updateSaveControls();
}

// A failed save names the file and says why; the old file is left as it was.
void MainWindow::saveWindowSettings()
{
    try {
        saveSettings(mSettingsDir + kSettingsFileName, windowSettings());
    } catch (const SettingsWriteError &e) {
        throw Error(e.message() + QStringLiteral(": ") + e.why(), e.reason());
    }
}

Settings MainWindow::windowSettings() const
{
    Settings s;
    s.lastPathDir = mLastPhotoFolder;
    s.lastPathSave = mLastOutputFolder;
    for (const SettingField &field : settingFields())
        readSetting(this, field, s);
    return s;
}

// ---- Logo

void MainWindow::chooseLogoClicked()
{
    const QStringList files = mDialogs->openPictures(this, kPictureDialogTitle, kLogoFilter, mLastPictureFile, false);
    if (files.isEmpty())
        return;
    mLastPictureFile = files.first();
    mUi->logoPathEdit->setText(files.first());
    openLogo();
}

void MainWindow::openLogo()
{
    // A logo that cannot be loaded is ignored; the previous one stays in use.
    // Only the latest load counts.
    const QString path = mUi->logoPathEdit->text();
    const int generation = ++mLogoGeneration;
    mLogoLoading = true;
    // A run stamps the logo: it waits for the one being loaded.
    mQueue.holdRuns(true);
    onWorker([this, path, generation] {
        std::optional<Logo> logo;
        try {
            logo = Logo::load(path);
        } catch (const std::exception &) {
        }
        onWindow([this, generation, logo = std::move(logo)]() mutable { logoLoaded(generation, std::move(logo)); });
    });
}

void MainWindow::logoLoaded(int generation, std::optional<Logo> logo)
{
    if (generation != mLogoGeneration)
        return;
    mLogoLoading = false;
    if (logo) {
        mLogo = std::move(*logo);
        mUi->logoView->setPicture(mLogo.toImage(), mLogo.kind() == LogoKind::Icon);
    }
    // A preview asked for meanwhile is made with the logo now in use.
    if (mNextPreview && !mComposing)
        startCompose(*std::exchange(mNextPreview, std::nullopt));
    mQueue.holdRuns(false);
}

void MainWindow::removeLogoClicked()
{
    mLogo = Logo();
    mUi->logoView->clear();
    mUi->logoPathEdit->clear();
}

// ---- Photo list and preview

void MainWindow::settingBoxClicked()
{
    // The preview follows at once: it shows what a run saves.
    composePreview(false);
}

ComposeSettings MainWindow::composeSettings() const
{
    // The ranges bound what is composed, whatever is typed.
    return composeSettingsFrom(windowSettings());
}

OutputSettings MainWindow::outputSettings() const
{
    OutputSettings s;
    s.besideSource = mUi->besideSourceButton->isChecked();
    s.suffix = mUi->suffixEdit->text();
    s.folder = mUi->outputFolderEdit->text();
    return s;
}

void MainWindow::setPreview(RgbImage picture)
{
    // The view shows the preview's own pixels: let go of them before they change.
    mUi->previewView->clear();
    mPreview = std::move(picture);
    mUi->previewView->setPicture(imageOver(mPreview));
}

QString MainWindow::entryPath(int row) const
{
    const QListWidgetItem *item = mUi->photoList->item(row);
    return item ? item->data(Qt::UserRole).toString() : QString();
}

void MainWindow::photoDoubleClicked()
{
    composePreview(true);
}

// Composes the selected entry's preview on a worker; the caption names the
// entry at once, the picture follows. Settings and logo are read now.
void MainWindow::composePreview(bool reportErrors)
{
    const int i = mUi->photoList->currentRow();
    if (i < 0)
        return;
    const QString path = entryPath(i);
    if (path.isEmpty())
        return;
    mUi->previewGroup->setTitle(displayFileName(path));
    ++mPreviewGeneration;
    setPreview(RgbImage());
    const PreviewRequest request{path, reportErrors};
    // One composition at a time; of the requests made meanwhile the latest wins.
    if (mComposing || mLogoLoading)
        mNextPreview = request;
    else
        startCompose(request);
}

void MainWindow::startCompose(PreviewRequest request)
{
    mComposing = true;
    const int generation = mPreviewGeneration;
    const ComposeSettings settings = composeSettings();
    onWorker([this, request, settings, logo = mLogo, generation] {
        std::optional<RgbImage> picture;
        QString error;
        try {
            picture = composePicture(request.path, settings, logo);
        } catch (const Error &e) {
            error = e.message();
        } catch (const std::exception &e) {
            error = QString::fromLocal8Bit(e.what());
        }
        onWindow([this, request, generation, picture = std::move(picture), error]() mutable {
            mComposing = false;
            if (mNextPreview) {
                startCompose(*std::exchange(mNextPreview, std::nullopt));
            } else if (generation == mPreviewGeneration) {
                // A later composition (another double-click, a run) has the last word.
                if (picture)
                    setPreview(std::move(*picture));
                else if (request.reportErrors)
                    showError(error);
            }
            settle();
        });
    });
}

// ---- Additions, scans and runs, one at a time (the queue keeps the order)

bool MainWindow::isIdle() const
{
    return mQueue.isIdle() && !mComposing && !mLogoLoading;
}

// After every result: idle once nothing is left to do.
void MainWindow::settle()
{
    if (isIdle())
        Q_EMIT idle();
}

void MainWindow::addFiles(const QStringList &paths)
{
    mQueue.add(paths);
}

void MainWindow::addFiles(const QString &text)
{
    addFiles(splitPathLines(text));
}

void MainWindow::additionStarted()
{
    for (QWidget *w : {mUi->clearListButton, mUi->startButton})
        w->setEnabled(false);
}

// Lists photos that passed the probe, in order, and selects the last one
// added: one selection per bunch, not per photo.
void MainWindow::listFound(const QStringList &paths)
{
    const int before = mUi->photoList->count();
    for (const QString &path : paths) {
        if (!mPhotos.append(path))
            continue;
        auto *item = new QListWidgetItem(displayFileName(path));
        item->setData(Qt::UserRole, path);
        mUi->photoList->addItem(item);
    }
    if (mUi->photoList->count() == before)
        return;
    mUi->photoList->setCurrentRow(mUi->photoList->count() - 1);
    if (mQueue.current() == WorkQueue::Work::Scanning)
        setWindowTitle(mScanCaption + QStringLiteral(" - Поиск: ") + QString::number(mUi->photoList->count()));
}

void MainWindow::finishAddition(const QStringList &unusable)
{
    for (QWidget *w : {mUi->clearListButton, mUi->startButton})
        w->setEnabled(true);
    composePreview(false);
    if (!unusable.isEmpty()) {
        QStringList names;
        for (const QString &path : unusable)
            names << displayFileName(path);
        mDialogs->messageBox(this, BoxKind::Warning, captionOf(BoxKind::Warning),
                             QStringLiteral("Не добавлены файлы, имена которых искажены (знаки вне UTF-8), "
                                            "поэтому файлы не найдены:\n") +
                                 names.join(u'\n'),
                             BoxOk);
    }
}

void MainWindow::addFilesClicked()
{
    const QStringList files =
        mDialogs->openPictures(this, kPictureDialogTitle, photoDialogFilter(), mLastPictureFile, true);
    if (files.isEmpty())
        return;
    mLastPictureFile = files.last();
    addFiles(files);
}

void MainWindow::clearListClicked()
{
    mUi->photoList->clear();
    mPhotos.clear();
    ++mPreviewGeneration;
    mNextPreview.reset();
    setPreview(RgbImage());
    mUi->previewGroup->setTitle(QStringLiteral("Нет"));
}

// ---- Folder scan

void MainWindow::addFolderClicked()
{
    if (mQueue.current() == WorkQueue::Work::Scanning) {
        mQueue.stop();
        return;
    }
    if (const auto folder = mDialogs->pickFolder(this, kFolderDialogTitle, mLastPhotoFolder)) {
        mLastPhotoFolder = *folder;
        findAllFiles(*folder);
    }
}

void MainWindow::findAllFiles(const QString &dir)
{
    mQueue.scan(dir);
}

void MainWindow::scanStarted()
{
    mScanCaption = windowTitle();
    mUi->addFolderButton->setText(QStringLiteral("Остановить поиск"));
    for (QWidget *w : {mUi->addFilesButton, mUi->clearListButton, mUi->startButton})
        w->setEnabled(false);
}

void MainWindow::finishScan()
{
    composePreview(false);
    setWindowTitle(mScanCaption);
    mUi->addFolderButton->setText(QStringLiteral("Добавить папку с фото"));
    for (QWidget *w : {mUi->clearListButton, mUi->startButton, mUi->addFilesButton})
        w->setEnabled(true);
}

// ---- Batch

void MainWindow::startOrStopClicked()
{
    if (mQueue.current() == WorkQueue::Work::Running) {
        mQueue.stop();
        return;
    }
    startProcess();
}

void MainWindow::startProcess()
{
    mQueue.run();
}

// The run's turn has come: it saves the list and the settings as they are now.
void MainWindow::startRun(RunJob *job)
{
    mRunButtonText = mUi->startButton->text();
    mUi->startButton->setText(QStringLiteral("СТОП"));
    mRunCaption = windowTitle();
    mStandingAnswers.clear();
    mDamagedSaves.clear();
    enableControls(false);
    job->entries = mPhotos.entries();
    job->compose = composeSettings();
    job->output = outputSettings();
    job->logo = mLogo;
}

void MainWindow::showRunStep(int index, RgbImage *picture, const QString &path, int count)
{
    ++mPreviewGeneration;
    mUi->photoList->setCurrentRow(index);
    mUi->previewGroup->setTitle(displayFileName(path));
    setPreview(picture ? std::move(*picture) : RgbImage());
    setWindowTitle(mRunCaption + QStringLiteral(" - Сохранение ") + QString::number(index) + QStringLiteral(" из ") +
                   QString::number(count));
}

// The reason of a failure without the names in it, so that failures of
// different photos for one cause compare equal.
static QString reasonOf(QString why, const QString &name, const QString &photo)
{
    if (!name.isEmpty())
        why.replace(name, QString());
    if (!photo.isEmpty())
        why.replace(photo, QString());
    return why;
}

void MainWindow::runFailed(const QString &name, const QString &why, const QString &photo, FailureAnswer *answer)
{
    *answer = failureAnswerOf(askAboutFailure(name, why, photo));
}

BoxButton MainWindow::askAboutFailure(const QString &name, const QString &why, const QString &photo)
{
    const QString reason = reasonOf(why, name, photo);
    if (const auto standing = mStandingAnswers.find(reason); standing != mStandingAnswers.end())
        return *standing;
    BoxQuestion question;
    question.kind = BoxKind::Error;
    question.caption = captionOf(BoxKind::Error);
    question.text = QStringLiteral("Ошибка сохранения файла ") + displayFileName(name);
    question.detail = displayFileName(why);
    question.checkLabel = QStringLiteral("Для всех оставшихся ошибок с той же причиной");
    question.buttons = BoxCancel | BoxRetry | BoxIgnore;
    const BoxAnswer answer = mDialogs->ask(this, question);
    // An answer given for all is never "do it again": repeated without asking,
    // a lasting failure would repeat the same photo for ever.
    if (answer.checked && answer.button != BoxCancel)
        mStandingAnswers.insert(reason, BoxIgnore);
    return answer.button;
}

void MainWindow::savedDamaged(const QString &photo, const QString &damage)
{
    mDamagedSaves << displayFileName(photo) + QStringLiteral(": ") + damage;
}

void MainWindow::finishRun(const BatchResult &result, const QString &error, bool stopped)
{
    setWindowTitle(mRunCaption);
    mUi->startButton->setText(mRunButtonText);
    enableControls(true);
    // The photos saved from damaged data are counted and named in the run's last box.
    QString damage;
    if (result.damaged > 0)
        damage = QStringLiteral("сохранено с повреждениями: %1\n").arg(result.damaged) + mDamagedSaves.join(u'\n');
    const bool summary = result.failures > 0 || !stopped;
    if (stopped)
        showRunEnd(BoxKind::Warning, QStringLiteral("Прервано пользователем."), BoxCancel,
                   summary ? QString() : damage);
    if (result.failures > 0)
        showRunEnd(BoxKind::Error,
                   QStringLiteral("В процессе сохранения были допущены ошибки в кол-ве ") +
                       QString::number(result.failures),
                   BoxOk, damage);
    else if (!stopped)
        showRunEnd(BoxKind::Information, QStringLiteral("Выполнено."), BoxOk, damage);
    if (!error.isEmpty())
        showError(error);
}

// A box that ends a run, with a detail line below its text when there is one.
void MainWindow::showRunEnd(BoxKind kind, const QString &text, int buttons, const QString &detail)
{
    if (detail.isEmpty()) {
        mDialogs->messageBox(this, kind, captionOf(kind), text, buttons);
        return;
    }
    BoxQuestion question;
    question.kind = kind;
    question.caption = captionOf(kind);
    question.text = text;
    question.detail = detail;
    question.buttons = buttons;
    mDialogs->ask(this, question);
}

} // namespace vindrel
