#include "app/mainwindow.h"

#include "app/dialogs.h"
#include "app/settingsfile.h"
#include "dropfiles/exdragdrop.h"
#include "photos/folderscan.h"
#include "pictures/error.h"
#include "pictures/filename.h"
#include "pictures/pathtext.h"
#include "pictures/pictureprobe.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QListWidgetItem>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <algorithm>
#include <climits>
#include <atomic>
#include <optional>
#include <unistd.h>
#include <utility>

namespace vindrel {

namespace {

const QString kPictureDialogTitle = QStringLiteral("Выбор изображения логотипа");
const QString kFolderDialogTitle = QStringLiteral("Выбор папки с изображениями");
const QString kPhotoFilter = QStringLiteral("All|*.bmp;*.jpg;*.jpe;*.jpeg|*.jpg|*.jpg;*.jpe;*.jpeg|*.bmp|*.bmp");
const QString kLogoFilter =
    QStringLiteral("All|*.bmp;*.jpg;*.jpe;*.jpeg;*.png|*.jpg|*.jpg;*.jpe;*.jpeg|*.bmp|*.bmp|*.png|*.png");
const QString kSettingsFileName = QStringLiteral("Config.ini");
constexpr int kRightColumnWidth = 244;
// How often a scan hands the photos it found to the window: often enough for
// a lively count, seldom enough not to flood the window's event queue.
constexpr qint64 kScanBunchMs = 40;
constexpr QSize kDesignSize(1008, 730);

QFont TahomaFont(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// Room a text needs beyond a neighbour's edge, and a group beyond its controls.
constexpr int kTextGap = 2;
constexpr int kGroupMargin = 6;

// The width a control's text takes in the font it actually uses, with the
// room its kind draws around the text.
int TextWidthNeeded(const QWidget *w)
{
    const QFontMetrics metrics(w->font());
    if (const auto *label = qobject_cast<const QLabel *>(w))
        return metrics.horizontalAdvance(label->text()) + 2 * label->margin() + 2 * label->frameWidth() + 1;
    if (const auto *radio = qobject_cast<const QRadioButton *>(w))
        return radio->sizeHint().width();
    if (const auto *button = qobject_cast<const QAbstractButton *>(w))
        return metrics.horizontalAdvance(button->text()) + 12;
    return 0;
}

int TitleWidthNeeded(const QGroupBox *group)
{
    return QFontMetrics(group->font()).horizontalAdvance(group->title()) + 16;
}

// Widens w to its text and moves what stands to its right on the same row
// out of the text's way, as one block so its spacing stays.
void MakeRoomForText(QWidget *w)
{
    const QRect r = w->geometry();
    const int need = TextWidthNeeded(w);
    QList<QWidget *> row;
    int nearest = INT_MAX;
    for (QWidget *s : w->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        const QRect g = s->geometry();
        if (s == w || g.x() <= r.x() || g.bottom() < r.top() || g.top() > r.bottom())
            continue;
        row << s;
        nearest = std::min(nearest, g.x());
    }
    const int shift = row.isEmpty() ? 0 : r.x() + need + kTextGap - nearest;
    for (QWidget *s : row)
        s->move(s->x() + std::max(shift, 0), s->y());
    if (need > r.width())
        w->resize(need, r.height());
}

// A view of the picture's pixels, without a copy: valid while the picture is.
QImage ImageOver(const RgbImage &picture)
{
    if (picture.isEmpty())
        return {};
    return QImage(picture.pixels.data(), picture.width, picture.height, qsizetype(picture.stride()),
                  QImage::Format_RGB888);
}

// Hands paths found on a worker to the window in bunches. A bunch goes once
// the window has taken the one before and kBunchMs have passed since, so the
// window's queue never floods: while the window is busy the worker's bunch
// grows, and each one is listed in a single pass.
class BunchSender {
public:
    // take runs on window's thread with each bunch.
    BunchSender(QObject *window, std::function<void(const QStringList &)> take)
        : mWindow(window), mTake(std::move(take))
    {
        mSinceSent.start();
    }
    void add(const QString &path) { mBunch << path; }
    // Called after each entry.
    void offer()
    {
        if (!mBunch.isEmpty() && !*mInFlight && mSinceSent.elapsed() >= kScanBunchMs)
            flush();
    }
    // Sends what is left, whatever the window is doing.
    void flush()
    {
        if (mBunch.isEmpty())
            return;
        *mInFlight = true;
        QMetaObject::invokeMethod(
            mWindow,
            [take = mTake, inFlight = mInFlight, bunch = std::exchange(mBunch, {})] {
                take(bunch);
                *inFlight = false;
            },
            Qt::QueuedConnection);
        mSinceSent.restart();
    }

private:
    QObject *mWindow;
    std::function<void(const QStringList &)> mTake;
    QStringList mBunch;
    QElapsedTimer mSinceSent;
    std::shared_ptr<std::atomic<bool>> mInFlight = std::make_shared<std::atomic<bool>>(false);
};

} // namespace

template <typename F> void TMF::guarded(F &&handler)
{
    try {
        handler();
    } catch (const Error &e) {
        ShowError(e.message());
    } catch (const std::exception &e) {
        ShowError(QString::fromLocal8Bit(e.what()));
    }
}

template <typename F> void TMF::onWorker(F &&work)
{
    mWorkers.start(std::forward<F>(work));
}

template <typename F> void TMF::onWindow(F &&step)
{
    QMetaObject::invokeMethod(
        this, [this, step = std::forward<F>(step)]() mutable { guarded(step); }, Qt::QueuedConnection);
}

TMF::TMF(Dialogs *dialogs, QWidget *parent, const QString &settingsDir)
    : QWidget(parent), ui(std::make_unique<Ui::TMF>()),
      mOwnDialogs(dialogs ? nullptr : std::make_unique<QtDialogs>()),
      mDialogs(dialogs ? dialogs : mOwnDialogs.get())
{
    ui->setupUi(this);
    applyFonts();
    fitTextsToFonts();
    rememberDesign();
    setAutoFillBackground(true);
    ui->Panel1->setAutoFillBackground(true);
    ui->IM->setBackdrop(QColor(128, 128, 255));
    ui->SpinEdit4->setRange(64, 8000);
    ui->SpinEdit4->setValue(64);
    ui->SpinEdit3->setRange(1, 100);
    ui->SpinEdit3->setValue(5);
    ui->SpinEdit1->setValue(0);
    ui->SpinEdit2->setValue(0);
    ui->ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ui->ComboBox1->setCurrentIndex(2);
    ui->lbFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    ui->lbFiles->setUniformItemSizes(true);
    ui->RadioButton1->setChecked(true);

    // The drop target attaches itself to the list as the layout is applied.
    EDD = new TExDragDrop(this);
    EDD->setControl(ui->lbFiles);
    // The drop's paths are copied at once: the next drop replaces them.
    EDD->setOnDropped([this](TExDragDrop *sender, int) {
        const QStringList paths = sender->Items();
        guarded([this, &paths] { AddFiles(paths); });
    });
    ui->edPrefix->installEventFilter(this);

    connectControls();

    // Start-up, in this order.
    setWindowTitle(kApplicationTitle);
    SettingsDir = WithTrailingSeparator(settingsDir.isEmpty() ? QDir::currentPath() : settingsDir);
    Button2Click();
    LoadINI();
    edPrefixExit();
    OpenLogo();
}

TMF::~TMF()
{
    // Workers still busy are told to stop and released from any step they
    // wait for; none of them touches the window afterwards.
    mClosing = true;
    StopSearch = true;
    StopProcess = true;
    mBridge.close();
    mWorkers.waitForDone();
}

void TMF::connectControls()
{
    connect(ui->Button1, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });
    connect(ui->Button2, &QPushButton::clicked, this, [this] { guarded([this] { Button2Click(); }); });
    connect(ui->Button3, &QPushButton::clicked, this, [this] { guarded([this] { Button3Click(); }); });
    connect(ui->Button4, &QPushButton::clicked, this, [this] { guarded([this] { Button4Click(); }); });
    connect(ui->Button5, &QPushButton::clicked, this, [this] { guarded([this] { Button5Click(); }); });
    connect(ui->Button6, &QPushButton::clicked, this, [this] { guarded([this] { Button6Click(); }); });
    connect(ui->Button7, &QPushButton::clicked, this, [this] { guarded([this] { Button7Click(); }); });
    connect(ui->RadioButton1, &QRadioButton::clicked, this, [this] { guarded([this] { RadioButton1Click(); }); });
    connect(ui->RadioButton2, &QRadioButton::clicked, this, [this] { guarded([this] { RadioButton2Click(); }); });
    connect(ui->lbFiles, &QListWidget::itemDoubleClicked, this, [this] { guarded([this] { lbFilesDblClick(); }); });
}

void TMF::applyFonts()
{
    setFont(TahomaFont(11, false));
    for (QGroupBox *group : {ui->GroupBox1, ui->GroupBox2, ui->GroupBox3})
        group->setFont(TahomaFont(12, true));
    for (QLabel *label : findChildren<QLabel *>())
        label->setFont(TahomaFont(11, false));
    const QList<QWidget *> boldFields = {ui->SpinEdit1, ui->SpinEdit2, ui->SpinEdit3, ui->SpinEdit4,
                                         ui->Edit1,     ui->Edit2,     ui->edPrefix,  ui->ComboBox1,
                                         ui->Button3,   ui->Button4,   ui->Button6,   ui->RadioButton1,
                                         ui->RadioButton2};
    for (QWidget *w : boldFields)
        w->setFont(TahomaFont(11, true));
    ui->Button5->setFont(TahomaFont(16, true));
}

// The layout is drawn for Tahoma's metrics. Where the font in use is wider,
// a text's box is widened (and what stands beside it moved) so that no text
// is cut; the right-hand column grows if its groups must, at the expense of
// the work area.
void TMF::fitTextsToFonts()
{
    int columnGrowth = 0;
    for (QGroupBox *group : {ui->GroupBox2, ui->GroupBox1, ui->GroupBox3}) {
        QList<QWidget *> texts;
        for (QWidget *w : group->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w))
                texts << w;
        // Left to right, so that every move pushes what comes after it.
        std::sort(texts.begin(), texts.end(), [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
        for (QWidget *w : texts)
            MakeRoomForText(w);
        int need = TitleWidthNeeded(group);
        for (QWidget *w : group->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            need = std::max(need, w->geometry().right() + 1 + kGroupMargin);
        columnGrowth = std::max(columnGrowth, need - group->width());
    }
    columnGrowth = std::max(columnGrowth, TextWidthNeeded(ui->Button5) - ui->Button5->width());
    if (columnGrowth > 0) {
        for (QWidget *w : std::initializer_list<QWidget *>{ui->GroupBox1, ui->GroupBox2, ui->GroupBox3, ui->Button5})
            w->resize(w->width() + columnGrowth, w->height());
        ui->Panel1->setGeometry(ui->Panel1->geometry().adjusted(-columnGrowth, 0, 0, 0));
        for (QWidget *w : std::initializer_list<QWidget *>{ui->Panel2, ui->lbFiles, ui->GroupBox4, ui->Panel3, ui->IM})
            w->resize(w->width() - columnGrowth, w->height());
        for (QWidget *w : {ui->Button1, ui->Button7, ui->Button2})
            w->move(w->x() - columnGrowth, w->y());
    }
    // The list's buttons keep their right edges and grow to the left, as one.
    int buttonWidth = 0;
    for (QWidget *w : {ui->Button1, ui->Button7, ui->Button2})
        buttonWidth = std::max(buttonWidth, TextWidthNeeded(w));
    for (QWidget *w : {ui->Button1, ui->Button7, ui->Button2})
        if (buttonWidth > w->width())
            w->setGeometry(w->geometry().adjusted(w->width() - buttonWidth, 0, 0, 0));
    const int buttonsLeft = std::min({ui->Button1->x(), ui->Button7->x(), ui->Button2->x()});
    ui->lbFiles->resize(std::min(ui->lbFiles->width(), buttonsLeft - kGroupMargin - ui->lbFiles->x()),
                        ui->lbFiles->height());
}

void TMF::rememberDesign()
{
    for (QWidget *w : std::initializer_list<QWidget *>{ui->Panel1, ui->Panel2, ui->lbFiles, ui->Button1, ui->Button7, ui->Button2,
                       ui->GroupBox4, ui->Panel3, ui->IM, ui->Button5})
        mDesign.insert(w, w->geometry());
    resize(kDesignSize);
}

void TMF::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutControls();
}

// The right-hand column keeps its width at the right edge; in the work area
// the list stretches with the width, its three buttons stay at the top
// right, the preview frame stretches both ways; "СТАРТ" stays at the bottom.
void TMF::layoutControls()
{
    if (mDesign.isEmpty())
        return;
    const int dx = width() - kDesignSize.width();
    const int dy = height() - kDesignSize.height();
    auto place = [this](QWidget *w, int moveX, int moveY, int growW, int growH) {
        const QRect d = mDesign.value(w);
        w->setGeometry(d.x() + moveX, d.y() + moveY, d.width() + growW, d.height() + growH);
    };
    place(ui->Panel1, dx, 0, 0, dy);
    place(ui->Panel2, 0, 0, dx, dy);
    place(ui->lbFiles, 0, 0, dx, 0);
    for (QWidget *w : {ui->Button1, ui->Button7, ui->Button2})
        place(w, dx, 0, 0, 0);
    for (QWidget *w : std::initializer_list<QWidget *>{ui->GroupBox4, ui->Panel3, ui->IM})
        place(w, 0, 0, dx, dy);
    place(ui->Button5, 0, dy, 0, 0);
}

void TMF::ShowError(const QString &message)
{
    mDialogs->messageBox(this, BoxKind::Error, kApplicationTitle, WithFullStop(message), BoxOk);
}

void TMF::closeEvent(QCloseEvent *event)
{
    // A running addition, scan or batch is not interrupted: it ends, then the
    // window closes. What waits for its turn is dropped.
    if (isBusy()) {
        mClosePending = true;
        mInputs.clear();
        event->ignore();
        return;
    }
    // Saved before anything (hiding, a box) can move the focus: a field that
    // still has it is saved as typed.
    guarded([this] { SaveINI(); });
    event->accept();
}

bool TMF::eventFilter(QObject *watched, QEvent *event)
{
    // Only leaving the suffix field puts "_" into it, not Enter.
    if (watched == ui->edPrefix && event->type() == QEvent::FocusOut)
        guarded([this] { edPrefixExit(); });
    return QWidget::eventFilter(watched, event);
}

// ---- Enabling rules

void TMF::TestRB()
{
    const bool beside = ui->RadioButton1->isChecked();
    ui->edPrefix->setEnabled(beside);
    ui->Button4->setEnabled(!beside);
    ui->Edit2->setEnabled(!beside);
}

void TMF::RadioButton1Click()
{
    TestRB();
}

void TMF::RadioButton2Click()
{
    TestRB();
}

void TMF::edPrefixExit()
{
    if (ui->edPrefix->text().isEmpty())
        ui->edPrefix->setText(QStringLiteral("_"));
}

void TMF::EnableAll(bool enabled)
{
    for (QWidget *w : std::initializer_list<QWidget *>{ui->lbFiles, ui->GroupBox1, ui->GroupBox2, ui->GroupBox3,
                                                       ui->Button1, ui->Button2, ui->Button7})
        w->setEnabled(enabled);
}

void TMF::Button4Click()
{
    if (const auto folder = mDialogs->pickFolder(this, kFolderDialogTitle, LastPathSave)) {
        LastPathSave = *folder;
        ui->Edit2->setText(WithTrailingSeparator(*folder));
    }
}

// ---- Settings

void TMF::LoadINI()
{
    const Settings s = loadSettings(SettingsDir + kSettingsFileName);
    LastPathDir = s.lastPathDir;
    LastPathSave = s.lastPathSave;
    ui->SpinEdit4->setValue(s.widthHeight);
    ui->Edit1->setText(s.logoFileName);
    ui->ComboBox1->setCurrentIndex(s.position >= 0 && s.position <= 3 ? s.position : -1);
    ui->SpinEdit3->setValue(s.zoom);
    ui->SpinEdit1->setValue(s.marginX);
    ui->SpinEdit2->setValue(s.marginY);
    if (s.selfPath)
        ui->RadioButton1->setChecked(true);
    else
        ui->RadioButton2->setChecked(true);
    TestRB();
    ui->Edit2->setText(s.savePath);
}

void TMF::SaveINI()
{
    Settings s;
    s.lastPathDir = LastPathDir;
    s.lastPathSave = LastPathSave;
    s.widthHeight = ui->SpinEdit4->value();
    s.logoFileName = ui->Edit1->text();
    s.position = CornerIndex();
    s.zoom = ui->SpinEdit3->value();
    s.marginX = ui->SpinEdit1->value();
    s.marginY = ui->SpinEdit2->value();
    s.selfPath = ui->RadioButton1->isChecked();
    s.savePath = ui->Edit2->text();
    saveSettings(SettingsDir + kSettingsFileName, s);
}

// The selected corner; -1 when the drop-down's text names none of its items.
int TMF::CornerIndex() const
{
    const int index = ui->ComboBox1->currentIndex();
    if (index >= 0 && ui->ComboBox1->itemText(index) == ui->ComboBox1->currentText())
        return index;
    return ui->ComboBox1->findText(ui->ComboBox1->currentText(), Qt::MatchExactly);
}

// ---- Logo

void TMF::Button3Click()
{
    const QStringList files = mDialogs->openPictures(this, kPictureDialogTitle, kLogoFilter, mLastPictureFile, false);
    if (files.isEmpty())
        return;
    mLastPictureFile = files.first();
    ui->Edit1->setText(files.first());
    OpenLogo();
}

void TMF::OpenLogo()
{
    // A logo that cannot be loaded is ignored; the previous one stays in use.
    // Only the latest load counts.
    const QString path = ui->Edit1->text();
    const int generation = ++mLogoGeneration;
    mLogoLoading = true;
    onWorker([this, path, generation] {
        std::optional<Logo> logo;
        try {
            logo = Logo::load(path);
        } catch (const std::exception &) {
        }
        onWindow([this, generation, logo = std::move(logo)]() mutable { logoLoaded(generation, std::move(logo)); });
    });
}

void TMF::logoLoaded(int generation, std::optional<Logo> logo)
{
    if (generation != mLogoGeneration)
        return;
    mLogoLoading = false;
    if (logo) {
        mLogo = std::move(*logo);
        ui->imLogo->setPicture(mLogo.toImage(), mLogo.kind() == LogoKind::Icon);
    }
    // A preview asked for meanwhile is made with the logo now in use.
    if (mNextPreview && !mComposing)
        startCompose(*std::exchange(mNextPreview, std::nullopt));
    startNext();
    settle();
}

void TMF::Button6Click()
{
    mLogo = Logo();
    ui->imLogo->clear();
    ui->Edit1->clear();
}

// ---- Photo list and preview

ComposeSettings TMF::composeSettings() const
{
    ComposeSettings s;
    // The fields' own ranges bound what is composed, whatever is typed.
    s.maxSide = ui->SpinEdit4->clamped(ui->SpinEdit4->value());
    s.zoom = ui->SpinEdit3->clamped(ui->SpinEdit3->value());
    s.marginX = ui->SpinEdit1->value();
    s.marginY = ui->SpinEdit2->value();
    s.corner = CornerIndex();
    return s;
}

OutputSettings TMF::outputSettings() const
{
    OutputSettings s;
    s.besideSource = ui->RadioButton1->isChecked();
    s.suffix = ui->edPrefix->text();
    s.folder = ui->Edit2->text();
    return s;
}

void TMF::setPreview(RgbImage picture)
{
    // The view shows the preview's own pixels: let go of them before they change.
    ui->IM->clear();
    mPreview = std::move(picture);
    ui->IM->setPicture(ImageOver(mPreview));
}


QString TMF::entryPath(int row) const
{
    const QListWidgetItem *item = ui->lbFiles->item(row);
    return item ? item->data(Qt::UserRole).toString() : QString();
}

void TMF::lbFilesDblClick()
{
    composePreview(true);
}

// Composes the selected entry's preview on a worker; the caption names the
// entry at once, the picture follows. Settings and logo are read now.
void TMF::composePreview(bool reportErrors)
{
    const int i = ui->lbFiles->currentRow();
    if (i < 0)
        return;
    const QString path = entryPath(i);
    if (path.isEmpty())
        return;
    ui->GroupBox4->setTitle(displayFileName(path));
    ++mPreviewGeneration;
    setPreview(RgbImage());
    const PreviewRequest request{path, reportErrors};
    // One composition at a time; of the requests made meanwhile the latest wins.
    if (mComposing || mLogoLoading)
        mNextPreview = request;
    else
        startCompose(request);
}

void TMF::startCompose(PreviewRequest request)
{
    mComposing = true;
    const int generation = mPreviewGeneration;
    const ComposeSettings settings = composeSettings();
    onWorker([this, request, settings, logo = mLogo, generation] {
        std::optional<RgbImage> picture;
        QString error;
        try {
            picture = ComposePicture(request.path, settings, logo);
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
                    ShowError(error);
            }
            settle();
        });
    });
}

// ---- Additions, scans and runs, one at a time

bool TMF::isIdle() const
{
    return mWork == Work::None && mInputs.empty() && !mComposing && !mLogoLoading;
}

void TMF::enqueue(Input input)
{
    mInputs.push_back(std::move(input));
    startNext();
}

void TMF::startNext()
{
    if (mWork != Work::None || mInputs.empty())
        return;
    // A run uses the logo: it waits for one being loaded.
    if (mInputs.front().kind == Work::Running && mLogoLoading)
        return;
    Input input = std::move(mInputs.front());
    mInputs.pop_front();
    switch (input.kind) {
    case Work::Adding:
        startAddition(input.paths);
        break;
    case Work::Scanning:
        startScan(input.paths.value(0));
        break;
    case Work::Running:
        startRun();
        break;
    case Work::None:
        break;
    }
}

// After every result: the next queued input, a pending close, or idle.
void TMF::settle()
{
    if (mWork != Work::None)
        return;
    if (mClosePending) {
        mClosePending = false;
        mInputs.clear();
        close();
    }
    startNext();
    if (isIdle())
        Q_EMIT idle();
}

void TMF::AddFiles(const QStringList &paths)
{
    if (mClosePending)
        return;
    enqueue({Work::Adding, paths});
}

void TMF::AddFiles(const QString &text)
{
    AddFiles(SplitPathLines(text));
}

// A name given back by the system already mangled (a byte that is not UTF-8
// turned into U+FFFD) names no file: it is reported rather than dropped
// without a word, like a foreign-byte name that names none.
static bool IsMangledName(const QString &path)
{
    return (path.contains(QChar::ReplacementCharacter) || hasForeignBytes(path)) &&
           ::access(encodeFileName(path).constData(), F_OK) != 0;
}

void TMF::startAddition(const QStringList &paths)
{
    mWork = Work::Adding;
    for (QWidget *w : {ui->Button2, ui->Button5})
        w->setEnabled(false);
    // Probing reads every file's header: done off the window's thread, the
    // photos handed back in bunches where the list and its duplicate test live.
    onWorker([this, paths] {
        BunchSender sender(this, [this](const QStringList &bunch) { guarded([&] { listFound(bunch); }); });
        QStringList unusable;
        for (const QString &path : paths) {
            if (mClosing)
                break;
            if (IsListablePhoto(path))
                sender.add(path);
            else if (IsMangledName(path))
                unusable << path;
            sender.offer();
        }
        sender.flush();
        onWindow([this, unusable] { finishAddition(unusable); });
    });
}

// Lists photos that passed the probe, in order, and selects the last one
// added: one selection per bunch, not per photo.
void TMF::listFound(const QStringList &paths)
{
    if (mWork == Work::Scanning && StopSearch)
        return;
    const int before = ui->lbFiles->count();
    for (const QString &path : paths) {
        if (!mPhotos.append(path))
            continue;
        auto *item = new QListWidgetItem(displayFileName(path));
        item->setData(Qt::UserRole, path);
        ui->lbFiles->addItem(item);
    }
    if (ui->lbFiles->count() == before)
        return;
    ui->lbFiles->setCurrentRow(ui->lbFiles->count() - 1);
    if (mWork == Work::Scanning)
        setWindowTitle(mScanCaption + QStringLiteral(" - Поиск: ") + QString::number(ui->lbFiles->count()));
}

void TMF::finishAddition(const QStringList &unusable)
{
    for (QWidget *w : {ui->Button2, ui->Button5})
        w->setEnabled(true);
    mWork = Work::None;
    composePreview(false);
    if (!unusable.isEmpty()) {
        QStringList names;
        for (const QString &path : unusable)
            names << displayFileName(path);
        mDialogs->messageBox(this, BoxKind::Warning, CaptionOf(BoxKind::Warning),
                             QStringLiteral("Не добавлены файлы, имена которых искажены (знаки вне UTF-8), "
                                            "поэтому файлы не найдены:\n") +
                                 names.join(u'\n'),
                             BoxOk);
    }
    settle();
}

void TMF::Button7Click()
{
    const QStringList files = mDialogs->openPictures(this, kPictureDialogTitle, kPhotoFilter, mLastPictureFile, true);
    if (files.isEmpty())
        return;
    mLastPictureFile = files.last();
    AddFiles(files);
}

void TMF::Button2Click()
{
    ui->lbFiles->clear();
    mPhotos.clear();
    ++mPreviewGeneration;
    mNextPreview.reset();
    setPreview(RgbImage());
    ui->GroupBox4->setTitle(QStringLiteral("Нет"));
}

// ---- Folder scan

void TMF::Button1Click()
{
    if (mWork == Work::Scanning) {
        StopSearch = true;
        return;
    }
    if (const auto folder = mDialogs->pickFolder(this, kFolderDialogTitle, LastPathDir)) {
        LastPathDir = *folder;
        FindAllFiles(*folder);
    }
}

void TMF::FindAllFiles(const QString &dir)
{
    if (mClosePending)
        return;
    enqueue({Work::Scanning, {dir}});
}

void TMF::startScan(const QString &dir)
{
    mWork = Work::Scanning;
    mScanCaption = windowTitle();
    ui->Button1->setText(QStringLiteral("Остановить поиск"));
    for (QWidget *w : {ui->Button7, ui->Button2, ui->Button5})
        w->setEnabled(false);
    StopSearch = false;
    // The walk and the probes run off the window's thread. Photos found are
    // handed back in bunches; a bunch arriving after a stop is dropped.
    onWorker([this, dir] {
        if (QFileInfo(dir).isDir()) {
            BunchSender sender(this, [this](const QStringList &bunch) { guarded([&] { listFound(bunch); }); });
            scanFolder(
                dir,
                [&](const QString &path) {
                    if (IsListablePhoto(path))
                        sender.add(path);
                },
                [&] {
                    sender.offer();
                    return !StopSearch;
                });
            sender.flush();
        }
        onWindow([this] { finishScan(); });
    });
}

void TMF::finishScan()
{
    composePreview(false);
    setWindowTitle(mScanCaption);
    ui->Button1->setText(QStringLiteral("Добавить папку с фото"));
    for (QWidget *w : {ui->Button2, ui->Button5, ui->Button7})
        w->setEnabled(true);
    mWork = Work::None;
    settle();
}

// ---- Batch

void TMF::Button5Click()
{
    if (mWork == Work::Running) {
        StopProcess = true;
        return;
    }
    StartProcess();
}

void TMF::StartProcess()
{
    if (mClosePending)
        return;
    enqueue({Work::Running, {}});
}

void TMF::startRun()
{
    mWork = Work::Running;
    mRunButtonText = ui->Button5->text();
    ui->Button5->setText(QStringLiteral("СТОП"));
    StopProcess = false;
    mRunCaption = windowTitle();
    mStandingAnswers.clear();
    EnableAll(false);
    QStringList entries = mPhotos.entries();
    const ComposeSettings compose = composeSettings();
    const OutputSettings output = outputSettings();
    // The run works on threads of its own. What the user sees happens on the
    // window's thread, in order: the run waits for each step to be shown and
    // for each answer, the window never waits for the run.
    onWorker([this, entries, compose, output, logo = mLogo, jobs = mJobs] {
        BatchHooks hooks;
        hooks.composed = [&](int index, RgbImage *picture) {
            mBridge.call([&] { showRunStep(index, picture, entries[index], int(entries.size())); });
        };
        hooks.failed = [&](int index, const QString &name, const QString &why) {
            BoxButton answer = BoxCancel;
            mBridge.call([&] { answer = askAboutFailure(name, why, entries[index]); });
            if (answer == BoxRetry)
                return FailureAnswer::Retry;
            if (answer == BoxIgnore)
                return FailureAnswer::Ignore;
            StopProcess = true;
            return FailureAnswer::Cancel;
        };
        hooks.stopRequested = [this] { return bool(StopProcess); };
        BatchResult result;
        QString error;
        try {
            result = RunBatch(entries, compose, logo, output, hooks, jobs);
        } catch (const Error &e) {
            error = e.message();
        } catch (const std::exception &e) {
            error = QString::fromLocal8Bit(e.what());
        }
        onWindow([this, result, error] { finishRun(result, error); });
    });
}

void TMF::showRunStep(int index, RgbImage *picture, const QString &path, int count)
{
    ++mPreviewGeneration;
    ui->lbFiles->setCurrentRow(index);
    ui->GroupBox4->setTitle(displayFileName(path));
    setPreview(picture ? std::move(*picture) : RgbImage());
    setWindowTitle(mRunCaption + QStringLiteral(" - Сохранение ") + QString::number(index) + QStringLiteral(" из ") +
                   QString::number(count));
}

// The reason of a failure without the names in it, so that failures of
// different photos for one cause compare equal.
static QString ReasonOf(QString why, const QString &name, const QString &photo)
{
    if (!name.isEmpty())
        why.replace(name, QString());
    if (!photo.isEmpty())
        why.replace(photo, QString());
    return why;
}

BoxButton TMF::askAboutFailure(const QString &name, const QString &why, const QString &photo)
{
    const QString reason = ReasonOf(why, name, photo);
    if (const auto standing = mStandingAnswers.find(reason); standing != mStandingAnswers.end())
        return *standing;
    BoxQuestion question;
    question.kind = BoxKind::Error;
    question.caption = CaptionOf(BoxKind::Error);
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

void TMF::finishRun(const BatchResult &result, const QString &error)
{
    setWindowTitle(mRunCaption);
    ui->Button5->setText(mRunButtonText);
    EnableAll(true);
    const bool stopped = StopProcess || result.stopped;
    if (stopped)
        mDialogs->messageBox(this, BoxKind::Warning, CaptionOf(BoxKind::Warning),
                             QStringLiteral("Прервано пользователем."), BoxCancel);
    if (result.failures > 0)
        mDialogs->messageBox(this, BoxKind::Error, CaptionOf(BoxKind::Error),
                             QStringLiteral("В процессе сохранения были допущены ошибки в кол-ве ") +
                                 QString::number(result.failures),
                             BoxOk);
    else if (!stopped)
        mDialogs->messageBox(this, BoxKind::Information, CaptionOf(BoxKind::Information),
                             QStringLiteral("Выполнено."), BoxOk);
    if (!error.isEmpty())
        ShowError(error);
    mWork = Work::None;
    settle();
}

} // namespace vindrel
