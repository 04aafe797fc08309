#include "app/mainwindow.h"

#include "app/colourbutton.h"
#include "app/dialogs.h"
#include "app/photodelegate.h"
#include "app/photoorder.h"
#include "app/progresstext.h"
#include "app/runreport.h"
#include "app/settingcontrols.h"
#include "app/spinfield.h"
#include "base/error.h"
#include "base/filename.h"
#include "base/pathtext.h"
#include "dropfiles/droptarget.h"
#include "pictures/photoformat.h"
#include "pictures/photosource.h"
#include "pipeline/composer.h"
#include "pipeline/textstamp.h"
#include "settings/rules.h"
#include "settings/settingsfile.h"
#include "ui_mainwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabBar>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidgetItem>
#include <QMenu>
#include <QProgressBar>
#include <QRadioButton>
#include <optional>
#include <utility>

namespace vindrel {

namespace {

const QString kPictureDialogTitle = QStringLiteral("Выбор изображения логотипа");
const QString kFolderDialogTitle = QStringLiteral("Выбор папки с изображениями");
const QString kSuffixRefusal =
    QStringLiteral("Префикс для имени — часть имени файла, а не путь: знаки «/» и NUL в нём недопустимы.");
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

// A file's size as the window says it: KB below a megabyte, MB with one decimal above.
QString sizeText(std::int64_t bytes)
{
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 КБ").arg((bytes + 1023) / 1024);
    return QStringLiteral("%1 МБ").arg(QString::number(double(bytes) / (1024 * 1024), 'f', 1).replace(u'.', u','));
}

// The line under the preview: the file a run saves for the previewed photo.
QString fileLine(std::int64_t bytes, int quality)
{
    return QStringLiteral("Файл: %1, качество %2").arg(sizeText(bytes)).arg(quality);
}

// The line under the preview for its picture: the file a run makes of it, or why none.
QString previewFileLine(const QString &path, const RgbImage &picture, const FileCoding &coding)
{
    try {
        PhotoSource photo(path);
        PreparedEntry entry;
        entry.picture = picture;
        encodeEntry(entry, OutputFormat::Jpeg, coding, metadataFor(photo, OutputFormat::Jpeg, coding));
        return fileLine(std::int64_t(entry.bytes.size()), entry.quality);
    } catch (const Error &e) {
        return QStringLiteral("Файл: ") + e.message();
    }
}

// What a run wrote against what it read, when it saved anything.
QString totalsLine(const BatchResult &result)
{
    if (result.saved == 0)
        return {};
    return QStringLiteral("Прочитано %1, записано %2.").arg(sizeText(result.bytesRead), sizeText(result.bytesWritten));
}

// Whether two compositions fit the photo alike, so that one's fitted picture serves the other.
bool sameFit(const ComposeSettings &a, const ComposeSettings &b)
{
    return a.maxSide == b.maxSide && a.shrinkOnly == b.shrinkOnly && a.acceptDamaged == b.acceptDamaged;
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

// The preview's backdrop, as the design has it.
const QColor kPreviewBackdrop(128, 128, 255);

// Why a save failed, without the names of the files: the report's rows name
// the photo beside it, and failures of different photos for one cause read
// the same. A name stands in the message bare or in «».
QString reasonWithoutNames(QString why, const QString &name, const QString &photo)
{
    for (const QString &path : {name, photo}) {
        if (path.isEmpty())
            continue;
        const QString shown = displayFileName(path);
        for (const QString &form : {QStringLiteral(" «") + shown + u'»', u' ' + shown, shown})
            why.replace(form, QString());
    }
    why = why.trimmed();
    if (!why.isEmpty())
        why[0] = why[0].toUpper();
    return why;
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
    mStartText = mUi->startButton->text();
    mLayout.setUp(this, *mUi);
    setAutoFillBackground(true);
    mUi->settingsPanel->setAutoFillBackground(true);
    mUi->previewView->setBackdrop(kPreviewBackdrop);
    setUpSettingControls(this);
    mUi->maxSideField->setValue(kMaxSideRange.min);
    mUi->logoSizeField->setValue(5);
    mUi->marginXField->setValue(0);
    mUi->marginYField->setValue(0);
    mUi->cornerBox->setInsertPolicy(QComboBox::NoInsert);
    // The text line's fonts are the ones fontconfig finds, which draw it; a name typed
    // that is none of them is kept, to be told.
    mUi->textFontBox->addItems(installedFontFamilies());
    // The logo and the text share their place in the column, one at a time.
    mUi->stampTabBar->addTab(QStringLiteral("Логотип"));
    mUi->stampTabBar->addTab(QStringLiteral("Текст"));
    mUi->stampTabBar->setExpanding(false);
    mUi->textFontBox->setInsertPolicy(QComboBox::NoInsert);
    mUi->marginUnitBox->setItemData(1, QStringLiteral("% от длинной стороны"), Qt::ToolTipRole);
    mUi->textMarginUnitBox->setItemData(1, QStringLiteral("% от длинной стороны"), Qt::ToolTipRole);
    mUi->cornerBox->setCurrentIndex(2);
    setUpPhotoList();
    mUi->besideSourceButton->setChecked(true);
    hideProgress();
    // Between photos that take long, the run's times still move on.
    mRunTicker.setInterval(1000);
    connect(&mRunTicker, &QTimer::timeout, this, [this] { guarded([this] { showRunTimes(); }); });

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
    connect(mUi->textColourButton, &QPushButton::clicked, this,
            [this] { guarded([this] { chooseTextColourClicked(); }); });
    connect(mUi->stampTabBar, &QTabBar::currentChanged, this, [this](int page) {
        mUi->logoGroup->setVisible(page == 0);
        mUi->textGroup->setVisible(page == 1);
    });
    connect(mUi->addFilesButton, &QPushButton::clicked, this, [this] { guarded([this] { addFilesClicked(); }); });
    connect(mUi->besideSourceButton, &QRadioButton::clicked, this,
            [this] { guarded([this] { besideSourceClicked(); }); });
    connect(mUi->toFolderButton, &QRadioButton::clicked, this, [this] { guarded([this] { toFolderClicked(); }); });
    connect(mUi->photoList, &QListWidget::itemDoubleClicked, this,
            [this] { guarded([this] { photoDoubleClicked(); }); });
    // The preview follows every setting's control.
    for (const SettingField &field : settingFields())
        connectSettingControl(field);
}

void MainWindow::connectSettingControl(const SettingField &field)
{
    const auto changed = [this] { guarded([this] { settingChanged(); }); };
    QWidget *control = field.controlName ? findChild<QWidget *>(QLatin1String(field.controlName)) : nullptr;
    switch (field.control) {
    case ControlKind::None: return;
    case ControlKind::Spin: connect(qobject_cast<SpinField *>(control), &SpinField::textChanged, this, changed); return;
    case ControlKind::Check: connect(qobject_cast<QCheckBox *>(control), &QCheckBox::toggled, this, changed); return;
    case ControlKind::Text: connect(qobject_cast<QLineEdit *>(control), &QLineEdit::textChanged, this, changed); return;
    case ControlKind::Corner:
    case ControlKind::Choice:
    case ControlKind::Font:
        connect(qobject_cast<QComboBox *>(control), &QComboBox::currentTextChanged, this, changed);
        return;
    case ControlKind::Colour:
        connect(qobject_cast<ColourButton *>(control), &ColourButton::colourChanged, this, changed);
        return;
    case ControlKind::RadioPair:
        connect(qobject_cast<QRadioButton *>(control), &QRadioButton::toggled, this, changed);
        return;
    }
}

void MainWindow::connectQueue()
{
    connect(&mQueue, &WorkQueue::additionStarted, this, guardedSlot(&MainWindow::additionStarted));
    connect(&mQueue, &WorkQueue::progressed, this, guardedSlot(&MainWindow::addingProgressed));
    connect(&mQueue, &WorkQueue::found, this, guardedSlot(&MainWindow::listFound));
    connect(&mQueue, &WorkQueue::additionFinished, this, guardedSlot(&MainWindow::finishAddition));
    connect(&mQueue, &WorkQueue::scanStarted, this, guardedSlot(&MainWindow::scanStarted));
    connect(&mQueue, &WorkQueue::scanFinished, this, guardedSlot(&MainWindow::finishScan));
    connect(&mQueue, &WorkQueue::runStarting, this, guardedSlot(&MainWindow::startRun));
    connect(&mQueue, &WorkQueue::saving, this, guardedSlot(&MainWindow::showRunStep));
    connect(&mQueue, &WorkQueue::written, this, guardedSlot(&MainWindow::showRunFile));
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
    setPreviewCaption(mUi->previewGroup->toolTip(), mPreviewPath);
}

void MainWindow::placeOn(const QRect &available)
{
    setGeometry(WindowLayout::openingGeometry(available, minimumSize()));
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
    if (watched == mUi->photoList && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->matches(QKeySequence::Delete)) {
        guarded([this] { removeSelectedClicked(); });
        return true;
    }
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
    if (!isNameSuffix(mUi->suffixEdit->text())) {
        // The last suffix that was a name comes back, so that a run never saves elsewhere.
        mUi->suffixEdit->setText(mSuffix);
        showError(kSuffixRefusal);
    }
    mSuffix = mUi->suffixEdit->text();
}

void MainWindow::enableControls(bool enabled)
{
    for (QWidget *w : std::initializer_list<QWidget *>{mUi->photoList, mUi->stampTabBar, mUi->logoGroup, mUi->textGroup,
                                                       mUi->resizeGroup, mUi->saveGroup, mUi->addFolderButton,
                                                       mUi->clearListButton, mUi->addFilesButton})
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
    // A setting with no control here (the command's alone) keeps the file's value.
    mStoredSettings = s;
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
    Settings s = mStoredSettings;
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
    // A later load, or a removal, has the last word.
    if (generation != mLogoGeneration)
        return;
    if (logo) {
        mLogo = std::move(*logo);
        mUi->logoView->setPicture(mLogo.toImage(), mLogo.kind() == LogoKind::Icon);
        // The preview on screen follows the new logo (once the load has ended).
        followPreview();
    }
    endLogoLoad();
}

// The logo is what it will be: what waited for it may go on.
void MainWindow::endLogoLoad()
{
    mLogoLoading = false;
    // A preview asked for meanwhile is made with the logo now in use.
    if (mNextPreview && !mComposing)
        startCompose(*std::exchange(mNextPreview, std::nullopt));
    mQueue.holdRuns(false);
    settle();
}

// A removal wins over a load still under way: its logo, when it comes, is
// dropped, so the field, the stamp and the saved settings all say "none".
void MainWindow::removeLogoClicked()
{
    ++mLogoGeneration;
    mLogo = Logo();
    mUi->logoView->clear();
    mUi->logoPathEdit->clear();
    followPreview();
    if (mLogoLoading)
        endLogoLoad();
}

void MainWindow::chooseTextColourClicked()
{
    if (const auto colour = mDialogs->pickColour(this, QStringLiteral("Цвет текста"), mUi->textColourButton->colour()))
        mUi->textColourButton->setColour(*colour);
}

// ---- Photo list and preview

// The preview follows at once: it shows what a run saves, and the line under
// it the file. A change of the stamp or of the file's coding alone is stamped
// and coded on the fitted photo the window keeps. What changes neither (the
// output folder, the suffix) changes nothing.
void MainWindow::settingChanged()
{
    if (mPreviewPath.isEmpty() || mQueue.current() == WorkQueue::Work::Running)
        return;
    if (composeSettings() == mPreviewSettings && outputSettings().coding == mPreviewCoding)
        return;
    followPreview();
}

// Composes the previewed photo again, keeping the picture on screen until the new one is there.
void MainWindow::followPreview()
{
    if (mPreviewPath.isEmpty() || mQueue.current() == WorkQueue::Work::Running)
        return;
    ++mPreviewGeneration;
    requestPreview({mPreviewPath, false, true});
}

ComposeSettings MainWindow::composeSettings() const
{
    // The ranges bound what is composed, whatever is typed.
    return composeSettingsFrom(windowSettings());
}

OutputSettings MainWindow::outputSettings() const
{
    OutputSettings s;
    s.coding = fileCodingFrom(windowSettings());
    s.besideSource = mUi->besideSourceButton->isChecked();
    s.suffix = mUi->suffixEdit->text();
    s.folder = mUi->outputFolderEdit->text();
    return s;
}

void MainWindow::setPreview(RgbImage picture, const QString &fileLine)
{
    mUi->previewFileLabel->setText(fileLine);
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

QStringList MainWindow::entryPaths() const
{
    QStringList paths;
    paths.reserve(mUi->photoList->count());
    for (int row = 0; row < mUi->photoList->count(); ++row)
        paths << entryPath(row);
    return paths;
}

// The list shows each photo's name first and its folder beside it; it takes
// several photos at once out of the list and puts it in name order.
void MainWindow::setUpPhotoList()
{
    QListWidget *list = mUi->photoList;
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setUniformItemSizes(true);
    list->setItemDelegate(new PhotoDelegate(list));
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { guarded([this, at] { showListMenu(at); }); });
    // Delete takes the selected entries out (see eventFilter).
    list->installEventFilter(this);
    showPhotoCount();
}

// The list's menu; it opens and returns at once, each choice a handler of its own.
void MainWindow::showListMenu(const QPoint &at)
{
    QListWidget *list = mUi->photoList;
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *remove = menu->addAction(QStringLiteral("Убрать из списка"));
    remove->setShortcut(QKeySequence::Delete);
    remove->setEnabled(!list->selectedItems().isEmpty());
    connect(remove, &QAction::triggered, this, [this] { guarded([this] { removeSelectedClicked(); }); });
    QAction *sort = menu->addAction(QStringLiteral("Упорядочить по имени"));
    sort->setEnabled(list->count() > 1);
    connect(sort, &QAction::triggered, this, [this] { guarded([this] { sortByNameClicked(); }); });
    menu->addSeparator();
    const QListWidgetItem *item = list->itemAt(at);
    QAction *show = menu->addAction(QStringLiteral("Показать в папке"));
    show->setEnabled(item != nullptr);
    const QString path = item ? item->data(Qt::UserRole).toString() : QString();
    connect(show, &QAction::triggered, this, [path] { showInFileManager(path); });
    menu->popup(list->viewport()->mapToGlobal(at));
}

void MainWindow::removeSelectedClicked()
{
    QListWidget *list = mUi->photoList;
    const QList<QListWidgetItem *> selected = list->selectedItems();
    if (selected.isEmpty())
        return;
    // The entry after the last one removed becomes the current one.
    int next = list->row(selected.first());
    QSet<const QListWidgetItem *> gone;
    for (const QListWidgetItem *item : selected) {
        gone.insert(item);
        next = std::max(next, list->row(item));
    }
    QStringList kept;
    QString current;
    for (int row = 0; row < list->count(); ++row) {
        if (gone.contains(list->item(row)))
            continue;
        kept << entryPath(row);
        if (row > next && current.isEmpty())
            current = kept.last();
    }
    if (current.isEmpty() && !kept.isEmpty())
        current = kept.last();
    const bool previewGone = !mPreviewPath.isEmpty() && !kept.contains(mPreviewPath);
    relistPhotos(kept, current);
    if (previewGone)
        clearPreview();
}

void MainWindow::sortByNameClicked()
{
    relistPhotos(sortedByName(entryPaths()), entryPath(mUi->photoList->currentRow()));
}

// Lists paths anew, in this order, with current (when listed) the current entry.
void MainWindow::relistPhotos(const QStringList &paths, const QString &current)
{
    mUi->photoList->clear();
    mPhotos.clear();
    addListItems(paths);
    const int row = int(paths.indexOf(current));
    if (row >= 0)
        mUi->photoList->setCurrentRow(row);
}

// Appends the paths not listed yet, each shown by its name, its folder beside it.
void MainWindow::addListItems(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (!mPhotos.append(path))
            continue;
        auto *item = new QListWidgetItem(displayFileName(fileNameOf(path)));
        item->setData(Qt::UserRole, path);
        item->setData(PhotoDelegate::kFolderRole, displayFileName(dirOf(path)));
        item->setToolTip(displayFileName(path));
        mUi->photoList->addItem(item);
    }
    showPhotoCount();
}

void MainWindow::showPhotoCount()
{
    mUi->photoCountLabel->setText(photoCountText(mUi->photoList->count()));
}

// The preview frame's title names the photo; a name too long for the frame
// is cut in its middle, and the whole name is its tooltip.
void MainWindow::setPreviewCaption(const QString &caption, const QString &path)
{
    mPreviewPath = path;
    QGroupBox *group = mUi->previewGroup;
    group->setToolTip(caption);
    const int room = std::max(0, group->width() - 2 * mUi->previewFrame->x() - 8);
    group->setTitle(QFontMetrics(group->font()).elidedText(caption, Qt::ElideMiddle, room));
}

void MainWindow::clearPreview()
{
    ++mPreviewGeneration;
    mNextPreview.reset();
    mFitted.reset();
    setPreview(RgbImage());
    mUi->stampInfoLabel->clear();
    setPreviewCaption(QStringLiteral("Нет"), QString());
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
    setPreviewCaption(displayFileName(path), path);
    ++mPreviewGeneration;
    setPreview(RgbImage());
    requestPreview({path, reportErrors, false});
}

// One composition at a time; of the requests made meanwhile the latest wins,
// so that a held spin arrow makes no pile of compositions.
void MainWindow::requestPreview(const PreviewRequest &request)
{
    if (mComposing || mLogoLoading)
        mNextPreview = request;
    else
        startCompose(request);
}

// The preview is the file: the picture composed is encoded as a run saves
// it, so that the line under it says what the run will write.

// What a preview's composition gives back to the window.
struct MainWindow::PreviewResult {
    std::shared_ptr<const RgbImage> fitted; // the photo fitted, to be kept for the next stamp
    std::optional<RgbImage> picture;        // the preview; none when composing failed
    QString error;                          // why composing failed
    QString textError;                      // why the text line is not on the picture
    ComposeSettings settings;               // what it was composed with
    Logo logo;
};

void MainWindow::startCompose(PreviewRequest request)
{
    mComposing = true;
    const int generation = mPreviewGeneration;
    const ComposeSettings settings = composeSettings();
    const FileCoding coding = outputSettings().coding;
    mPreviewSettings = settings;
    mPreviewCoding = coding;
    // The photo fitted already with the same side is stamped again, not decoded anew.
    std::shared_ptr<const RgbImage> fitted;
    if (request.reuseFitted && mFitted && mFitted->path == request.path && sameFit(mFitted->settings, settings))
        fitted = mFitted->picture;
    onWorker([this, request, settings, coding, logo = mLogo, generation, fitted] {
        PreviewResult result{fitted, std::nullopt, {}, {}, settings, logo};
        try {
            if (!result.fitted) {
                PhotoSource photo(request.path);
                result.fitted = std::make_shared<const RgbImage>(fitPhoto(photo, settings));
            }
            RgbImage picture = *result.fitted;
            stampLogo(picture, settings, logo);
            try {
                stampText(picture, settings.text);
            } catch (const Error &e) {
                result.textError = e.message();
            }
            result.picture = std::move(picture);
        } catch (const Error &e) {
            result.error = e.message();
        } catch (const std::exception &e) {
            result.error = QString::fromLocal8Bit(e.what());
        }
        onWindow([this, request, generation, coding, result = std::move(result)]() mutable {
            previewComposed(request, generation, coding, std::move(result));
        });
    });
}

// The preview is the file: the picture shown is encoded as a run saves it, so
// that the line under it says what the run will write. The picture is on
// screen first; the line follows when the file is made.
void MainWindow::measurePreviewFile(const QString &path, int generation, const FileCoding &coding)
{
    ++mPreviewEncodes;
    onWorker([this, path, generation, coding, picture = mPreview] {
        // A picture shown since has a file of its own to measure.
        const QString line = generation == mPreviewGeneration ? previewFileLine(path, picture, coding) : QString();
        onWindow([this, generation, line] {
            --mPreviewEncodes;
            if (generation == mPreviewGeneration)
                mUi->previewFileLabel->setText(line);
            settle();
        });
    });
}

void MainWindow::previewComposed(const PreviewRequest &request, int generation, const FileCoding &coding,
                                 PreviewResult result)
{
    mComposing = false;
    if (result.fitted)
        mFitted = FittedPhoto{request.path, result.settings, result.fitted};
    if (mNextPreview) {
        startCompose(*std::exchange(mNextPreview, std::nullopt));
    } else if (generation == mPreviewGeneration) {
        // A later composition (another double-click, a run) has the last word.
        if (result.picture) {
            // The line of the file before stays until this picture's file is known.
            setPreview(std::move(*result.picture), mUi->previewFileLabel->text());
            showStampInfo(result.settings, result.logo, result.textError);
            Q_EMIT previewShown();
            measurePreviewFile(request.path, generation, coding);
        } else {
            setPreview(RgbImage());
            mUi->stampInfoLabel->setText(result.error);
            if (request.reportErrors)
                showError(result.error);
        }
    }
    settle();
}

// The logo's size on the photo (and whether it is drawn larger than its own
// pixels), and the text line's failure, under the preview.
void MainWindow::showStampInfo(const ComposeSettings &settings, const Logo &logo, const QString &textError)
{
    QStringList parts;
    if (logo.isPresent()) {
        const auto stamped = logoOnPicture(mPreview.width, mPreview.height, settings, logo);
        if (!stamped)
            parts << QStringLiteral("Логотип не нанесён");
        else if (stamped->enlarged)
            parts << QStringLiteral("Логотип на фото: %1 × %2 пикселей, увеличен (его размер %3 × %4)")
                         .arg(stamped->place.width)
                         .arg(stamped->place.height)
                         .arg(logo.width())
                         .arg(logo.height());
        else
            parts << QStringLiteral("Логотип на фото: %1 × %2 пикселей")
                         .arg(stamped->place.width)
                         .arg(stamped->place.height);
    }
    if (!textError.isEmpty())
        parts << QStringLiteral("текст не нанесён: ") + textError;
    mUi->stampInfoLabel->setText(parts.join(QStringLiteral("; ")));
}

QString MainWindow::stampInfo() const
{
    return mUi->stampInfoLabel->text();
}

// ---- Additions, scans and runs, one at a time (the queue keeps the order)

bool MainWindow::isIdle() const
{
    return mQueue.isIdle() && !mComposing && !mLogoLoading && mPreviewEncodes == 0;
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
    showProgress(QStringLiteral("Добавление…"), 0, 0);
}

void MainWindow::addingProgressed(int done, int total)
{
    showProgress(addingText(done, total), done, total);
}

// Lists photos that passed the probe, in order, and selects the last one
// added: one selection per bunch, not per photo.
void MainWindow::listFound(const QStringList &paths)
{
    const int before = mUi->photoList->count();
    addListItems(paths);
    if (mUi->photoList->count() == before)
        return;
    mUi->photoList->setCurrentRow(mUi->photoList->count() - 1);
    if (mQueue.current() == WorkQueue::Work::Scanning)
        setWindowTitle(mScanCaption + QStringLiteral(" - Поиск: ") + QString::number(mUi->photoList->count()));
}

void MainWindow::finishAddition(const AdditionReport &report)
{
    // An addition that walked a dropped folder showed itself as a scan.
    if (mScanShown)
        showScanning(false);
    for (QWidget *w : {mUi->clearListButton, mUi->startButton})
        w->setEnabled(true);
    composePreview(false);
    // Said once for the whole addition, where the progress was shown.
    hideProgress(notPhotosText(report.notPhotos));
    if (!report.unusable.isEmpty()) {
        QStringList names;
        for (const QString &path : report.unusable)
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
    showPhotoCount();
    clearPreview();
}

// ---- Progress

// The status row under the preview: the bar (busy while the total is not
// known) and what it stands for.
void MainWindow::showProgress(const QString &text, int done, int total, const QString &barText)
{
    mUi->progressLabel->setText(text);
    QProgressBar *bar = mUi->progressBar;
    bar->setRange(0, std::max(total, 0));
    bar->setValue(total > 0 ? std::min(done, total) : 0);
    bar->setTextVisible(!barText.isEmpty());
    bar->setFormat(barText);
    bar->show();
}

// Nothing under way: the bar goes, the notice (if any) stays until the next work.
void MainWindow::hideProgress(const QString &notice)
{
    mUi->progressBar->hide();
    mUi->progressLabel->setText(notice);
}

void MainWindow::showRunTimes()
{
    const int count = int(mRunEntries.size());
    // The photo being saved is not finished yet.
    const int finished = std::max(0, mRunDone - 1);
    showProgress(runTimesText(mRunClock.elapsed(), finished, count), mRunDone, count, runStepText(mRunDone, count));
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
    showScanning(true);
    showProgress(QStringLiteral("Поиск файлов…"), 0, 0);
}

void MainWindow::finishScan()
{
    composePreview(false);
    showScanning(false);
    hideProgress();
}

// While a scan runs its button stops it, and what would conflict with it waits.
void MainWindow::showScanning(bool scanning)
{
    mScanShown = scanning;
    if (scanning)
        mScanCaption = windowTitle();
    else
        setWindowTitle(mScanCaption);
    mUi->addFolderButton->setText(scanning ? QStringLiteral("Остановить поиск")
                                           : QStringLiteral("Добавить папку с фото"));
    for (QWidget *w : {mUi->addFilesButton, mUi->clearListButton, mUi->startButton})
        w->setEnabled(!scanning);
}

// ---- Batch

void MainWindow::startOrStopClicked()
{
    if (mQueue.current() == WorkQueue::Work::Running) {
        mQueue.stop();
        return;
    }
    // The run asked for is on its way: a second press asks for nothing more.
    if (mQueue.isRunWaiting())
        return;
    startProcess();
}

void MainWindow::startProcess()
{
    // A suffix that is no name never reaches a run (typed, but the field not left yet).
    if (mUi->besideSourceButton->isChecked() && !isNameSuffix(mUi->suffixEdit->text())) {
        showError(kSuffixRefusal);
        return;
    }
    // A text line is saved in its own font or not at all: without the font nothing starts.
    const TextStampSettings text = composeSettings().text;
    if (!text.line.trimmed().isEmpty())
        checkTextFont(text.font);
    if (!mQueue.run())
        return;
    if (mQueue.isRunWaiting())
        showRunWaiting();
}

// The run waits for its turn (the logo it stamps is being loaded): the
// button says so and takes no second press.
void MainWindow::showRunWaiting()
{
    const QString text = mLogoLoading ? QStringLiteral("Ожидание логотипа…") : QStringLiteral("Ожидание…");
    mUi->startButton->setText(text);
    mUi->startButton->setEnabled(false);
    showProgress(text, 0, 0);
}

// The run's turn has come: it saves the list and the settings as they are now.
void MainWindow::startRun(RunJob *job)
{
    mUi->startButton->setText(QStringLiteral("СТОП"));
    mUi->startButton->setEnabled(true);
    mRunCaption = windowTitle();
    mStandingAnswers.clear();
    mProblems.clear();
    enableControls(false);
    // "Повторить неудачные" saves again the photos that failed, the rest of the list aside.
    mRunEntries = mRunOnly ? *std::exchange(mRunOnly, std::nullopt) : mPhotos.entries();
    job->entries = mRunEntries;
    job->compose = composeSettings();
    job->output = outputSettings();
    job->logo = mLogo;
    mRunDone = 0;
    mRunClock.start();
    mRunTicker.start();
    showRunTimes();
}

void MainWindow::showRunStep(int index, RgbImage *picture, const QString &path, int count)
{
    ++mPreviewGeneration;
    // The list is the run's own only when the whole list is saved.
    const int row = mRunEntries.size() == mPhotos.count() ? index : int(mPhotos.entries().indexOf(path));
    mUi->photoList->setCurrentRow(row);
    setPreviewCaption(displayFileName(path), path);
    setPreview(picture ? std::move(*picture) : RgbImage());
    // A photo tried again is no failure until it fails again.
    mProblems.remove(index);
    mRunDone = index + 1;
    showRunTimes();
    setWindowTitle(mRunCaption + QStringLiteral(" - Сохранение ") + QString::number(index) + QStringLiteral(" из ") +
                   QString::number(count));
}

// The file a run wrote for the photo it shows.
void MainWindow::showRunFile(int index, const WrittenFile &file)
{
    if (index == mUi->photoList->currentRow())
        mUi->previewFileLabel->setText(fileLine(file.bytes, file.quality));
}

void MainWindow::runFailed(int index, const QString &name, const QString &why, const QString &photo,
                           FailureAnswer *answer)
{
    // Every failure is in the run's report, also those answered "for all".
    mProblems.insert(index, {photo, reasonWithoutNames(why, name, photo), false});
    *answer = failureAnswerOf(askAboutFailure(name, why, photo));
}

// A photo saved from damaged data is in the run's report too, as a warning.
void MainWindow::savedDamaged(int index, const QString &photo, const QString &damage)
{
    mProblems.insert(index, {photo, QStringLiteral("Сохранено с повреждениями: ") + damage, true});
}

BoxButton MainWindow::askAboutFailure(const QString &name, const QString &why, const QString &photo)
{
    // Failures of different photos for one cause compare equal.
    const QString reason = reasonWithoutNames(why, name, photo);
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

void MainWindow::finishRun(const BatchResult &result, const QString &error, bool stopped)
{
    mRunTicker.stop();
    setWindowTitle(mRunCaption);
    mUi->startButton->setText(mStartText);
    enableControls(true);
    hideProgress();
    if (stopped)
        mDialogs->messageBox(this, BoxKind::Warning, captionOf(BoxKind::Warning),
                             QStringLiteral("Прервано пользователем."), BoxCancel);
    const QList<RunProblem> problems = mProblems.values();
    mProblems.clear();
    if (!problems.isEmpty()) {
        reportProblems(problems);
    } else if (!stopped) {
        BoxQuestion done;
        done.caption = captionOf(BoxKind::Information);
        done.text = QStringLiteral("Выполнено.");
        done.detail = totalsLine(result);
        mDialogs->ask(this, done);
    }
    if (!error.isEmpty())
        showError(error);
}

// The run's report: each photo not saved (or saved with a warning) and why;
// the photos not saved may be saved again, and only they.
void MainWindow::reportProblems(const QList<RunProblem> &problems)
{
    QStringList failed;
    for (const RunProblem &problem : problems)
        if (!problem.saved)
            failed << problem.photo;
    const int warned = int(problems.size() - failed.size());
    const RunReport report{runReportText(int(failed.size()), warned, int(mRunEntries.size())), problems};
    if (mDialogs->showRunReport(this, report) == ReportChoice::RetryFailed && !failed.isEmpty()) {
        mRunOnly = failed;
        startProcess();
    }
}

} // namespace vindrel
