#include "app/mainwindow.h"

#include "app/dialogs.h"
#include "app/settingsfile.h"
#include "dropfiles/exdragdrop.h"
#include "photos/folderscan.h"
#include "pictures/error.h"
#include "pictures/pathtext.h"
#include "pictures/pictureprobe.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <optional>
#include <thread>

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

// Runs a closing step when the scope ends, however it ends.
template <typename F> class Finally {
public:
    explicit Finally(F f) : mF(std::move(f)) {}
    ~Finally() { mF(); }
    Finally(const Finally &) = delete;
    Finally &operator=(const Finally &) = delete;

private:
    F mF;
};

// A view of the picture's pixels, without a copy: valid while the picture is.
QImage ImageOver(const RgbImage &picture)
{
    if (picture.isEmpty())
        return {};
    return QImage(picture.pixels.data(), picture.width, picture.height, qsizetype(picture.stride()),
                  QImage::Format_RGB888);
}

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

// Runs work on a thread of its own while this thread keeps serving the
// window's events, and returns its result (or throws its error) when done.
template <typename F> auto TMF::inBackground(F &&work) -> decltype(work())
{
    using Result = decltype(work());
    QEventLoop loop;
    std::optional<Result> result;
    std::exception_ptr error;
    ++mBackgroundWork;
    std::thread worker([&] {
        try {
            result.emplace(work());
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    --mBackgroundWork;
    finishBusy();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

TMF::TMF(Dialogs *dialogs, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::TMF>()),
      mOwnDialogs(dialogs ? nullptr : std::make_unique<QtDialogs>()),
      mDialogs(dialogs ? dialogs : mOwnDialogs.get())
{
    ui->setupUi(this);
    rememberDesign();
    applyFonts();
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
    EDD->setOnDropped([this](TExDragDrop *, int) { guarded([this] { AddFiles(EDD->Items()); }); });

    connectControls();

    // Start-up, in this order.
    setWindowTitle(kApplicationTitle);
    SettingsDir = WithTrailingSeparator(QDir::toNativeSeparators(QDir::currentPath()));
    Button2Click();
    LoadINI();
    edPrefixExit();
    OpenLogo();
}

TMF::~TMF() = default;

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
    connect(ui->edPrefix, &QLineEdit::editingFinished, this, [this] { guarded([this] { edPrefixExit(); }); });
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
    // A running scan or batch is not interrupted: it ends, then the window closes.
    if (isBusy()) {
        mClosePending = true;
        event->ignore();
        return;
    }
    hide();
    guarded([this] { SaveINI(); });
    event->accept();
}

void TMF::finishBusy()
{
    if (mClosePending && !isBusy())
        QTimer::singleShot(0, this, &QWidget::close);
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
    try {
        const QString path = ui->Edit1->text();
        mLogo = inBackground([&] { return Logo::load(path); });
        ui->imLogo->setPicture(mLogo.toImage(), mLogo.kind() == LogoKind::Icon);
    } catch (const std::exception &) {
    }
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

void TMF::lbFilesDblClick()
{
    const int i = ui->lbFiles->currentRow();
    if (i < 0)
        return;
    const QString path = ui->lbFiles->item(i)->text();
    if (path.isEmpty())
        return;
    ui->GroupBox4->setTitle(path);
    const int generation = ++mPreviewGeneration;
    setPreview(RgbImage());
    const ComposeSettings settings = composeSettings();
    const Logo logo = mLogo;
    RgbImage picture = inBackground([&] { return ComposePicture(path, settings, logo); });
    // A later composition (another double-click, a run) has the last word.
    if (generation != mPreviewGeneration)
        return;
    setPreview(std::move(picture));
}

void TMF::AddFiles(const QStringList &paths)
{
    // Probing reads every file's header: done off the window's thread.
    const std::vector<char> listable = inBackground([&] {
        std::vector<char> ok;
        ok.reserve(paths.size());
        for (const QString &path : paths)
            ok.push_back(IsListablePhoto(path));
        return ok;
    });
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (!listable[i] || !mPhotos.append(paths[i]))
            continue;
        ui->lbFiles->addItem(paths[i]);
        ui->lbFiles->setCurrentRow(ui->lbFiles->count() - 1);
    }
    try {
        lbFilesDblClick();
    } catch (const std::exception &) {
    }
}

void TMF::AddFiles(const QString &text)
{
    AddFiles(SplitPathLines(text));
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
    setPreview(RgbImage());
    ui->GroupBox4->setTitle(QStringLiteral("Нет"));
}

// ---- Folder scan

void TMF::Button1Click()
{
    if (mScanning) {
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
    const QString caption = windowTitle();
    ui->Button1->setText(QStringLiteral("Остановить поиск"));
    mScanning = true;
    for (QWidget *w : {ui->Button7, ui->Button2, ui->Button5})
        w->setEnabled(false);
    StopSearch = false;
    Finally restore([&] {
        setWindowTitle(caption);
        ui->Button1->setText(QStringLiteral("Добавить папку с фото"));
        mScanning = false;
        for (QWidget *w : {ui->Button2, ui->Button5, ui->Button7})
            w->setEnabled(true);
        finishBusy();
    });

    if (QFileInfo(dir).isDir()) {
        // The walk and the probes run off the window's thread. Photos found
        // are handed back here in small bunches, where the list and its
        // duplicate test live; a bunch arriving after a stop is dropped.
        auto found = [this, caption](const QStringList &paths) {
            if (StopSearch)
                return;
            const int before = ui->lbFiles->count();
            for (const QString &path : paths)
                if (mPhotos.append(path))
                    ui->lbFiles->addItem(path);
            if (ui->lbFiles->count() == before)
                return;
            ui->lbFiles->setCurrentRow(ui->lbFiles->count() - 1);
            setWindowTitle(caption + QStringLiteral(" - Поиск: ") + QString::number(ui->lbFiles->count()));
        };
        inBackground([&] {
            QStringList bunch;
            QElapsedTimer sinceSent;
            sinceSent.start();
            auto send = [&] {
                if (!bunch.isEmpty())
                    QMetaObject::invokeMethod(this, [found, bunch] { found(bunch); }, Qt::QueuedConnection);
                bunch.clear();
                sinceSent.restart();
            };
            scanFolder(
                dir,
                [&](const QString &path) {
                    if (IsListablePhoto(path))
                        bunch << path;
                },
                [&] {
                    if (sinceSent.elapsed() >= kScanBunchMs)
                        send();
                    return !StopSearch;
                });
            send();
            return true;
        });
    }
    try {
        lbFilesDblClick();
    } catch (const std::exception &) {
    }
}

// ---- Batch

void TMF::Button5Click()
{
    if (mRunning) {
        StopProcess = true;
        return;
    }
    StartProcess();
}

void TMF::StartProcess()
{
    const QString buttonText = ui->Button5->text();
    ui->Button5->setText(QStringLiteral("СТОП"));
    mRunning = true;
    StopProcess = false;
    const QString caption = windowTitle();
    EnableAll(false);
    BatchResult result;
    {
        Finally restore([&] {
            setWindowTitle(caption);
            ui->Button5->setText(buttonText);
            mRunning = false;
            EnableAll(true);
        });
        QStringList entries;
        for (int i = 0; i < ui->lbFiles->count(); ++i)
            entries << ui->lbFiles->item(i)->text();
        const int count = int(entries.size());

        // The run works on threads of its own; what the user sees happens
        // here, in order, while the window keeps answering.
        auto onWindow = [this](auto &&f) { QMetaObject::invokeMethod(this, f, Qt::BlockingQueuedConnection); };
        BatchHooks hooks;
        hooks.composed = [&](int index, RgbImage *picture) {
            onWindow([&] {
                ++mPreviewGeneration;
                ui->lbFiles->setCurrentRow(index);
                ui->GroupBox4->setTitle(entries[index]);
                setPreview(picture ? std::move(*picture) : RgbImage());
                setWindowTitle(caption + QStringLiteral(" - Сохранение ") + QString::number(index) +
                               QStringLiteral(" из ") + QString::number(count));
            });
        };
        hooks.failed = [&](int, const QString &name, const QString &) {
            BoxButton answer = BoxCancel;
            onWindow([&] {
                answer = mDialogs->messageBox(this, BoxKind::Error, CaptionOf(BoxKind::Error),
                                              QStringLiteral("Ошибка сохранения файла ") + name,
                                              BoxCancel | BoxRetry | BoxIgnore);
            });
            if (answer == BoxRetry)
                return FailureAnswer::Retry;
            if (answer == BoxIgnore)
                return FailureAnswer::Ignore;
            StopProcess = true;
            return FailureAnswer::Cancel;
        };
        hooks.stopRequested = [this] { return bool(StopProcess); };
        const ComposeSettings compose = composeSettings();
        const OutputSettings output = outputSettings();
        const Logo logo = mLogo;
        result = inBackground([&] { return RunBatch(entries, compose, logo, output, hooks, mJobs); });
    }

    if (StopProcess || result.stopped)
        mDialogs->messageBox(this, BoxKind::Warning, CaptionOf(BoxKind::Warning),
                             QStringLiteral("Прервано пользователем."), BoxCancel);
    if (result.failures > 0)
        mDialogs->messageBox(this, BoxKind::Error, CaptionOf(BoxKind::Error),
                             QStringLiteral("В процессе сохранения были допущены ошибки в кол-ве ") +
                                 QString::number(result.failures),
                             BoxOk);
    else if (!StopProcess && !result.stopped)
        mDialogs->messageBox(this, BoxKind::Information, CaptionOf(BoxKind::Information),
                             QStringLiteral("Выполнено."), BoxOk);
    finishBusy();
}

} // namespace vindrel
