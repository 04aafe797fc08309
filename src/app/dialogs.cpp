#include "app/dialogs.h"

#include "app/folderpicker.h"
#include "app/runreport.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

namespace vindrel {

QString captionOf(BoxKind kind)
{
    switch (kind) {
    case BoxKind::Warning: return QStringLiteral("Warning");
    case BoxKind::Error: return QStringLiteral("Error");
    case BoxKind::Information: break;
    }
    return QStringLiteral("Information");
}

// Retry goes ahead of Cancel although it stands after it: Cancel with Retry (2 + 4 = 6) gives
// Retry, while Cancel with Ignore (10) falls to the loop and gives Cancel. An empty mask gives OK.
BoxButton defaultButtonOf(int buttons)
{
    if (buttons & BoxOk)
        return BoxOk;
    if (buttons & BoxRetry)
        return BoxRetry;
    for (BoxButton b : {BoxOk, BoxCancel, BoxRetry, BoxIgnore})
        if (buttons & b)
            return b;
    return BoxOk;
}

QString withFullStop(const QString &message)
{
    // The code of "." is 46, so messages ending in ".", "!" (33) or ")" (41) stay as they are. The
    // empty test comes first because back() needs a character.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

QString qtNameFilters(const QString &filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList result;
    // Names and patterns alternate, hence the step of two; a last name without patterns is
    // dropped. "Pictures|*.bmp;*.jpg" becomes "Pictures (*.bmp *.BMP *.jpg *.JPG)", while "*.*"
    // has no letters and is added once.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString &pattern : parts[i + 1].split(u';', Qt::SkipEmptyParts)) {
            patterns << pattern.toLower();
            if (pattern.toUpper() != pattern.toLower())
                patterns << pattern.toUpper();
        }
        result << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(u' '));
    }
    return result.join(QStringLiteral(";;"));
}

namespace {

// Qt's file dialogs keep their history, last folder and side bar in the
// user's "QtProject.conf", which every Qt program shares. Ours keep nothing:
// the settings file is the program's only saved state, and the window hands
// each dialog its start. So Qt's settings of the user's scope (the program
// itself keeps none there) are pointed, once, at a folder that cannot be:
// reading them finds nothing, writing them makes nothing.
void keepQtSettingsNowhere()
{
    static const bool pointed = [] {
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
        return true;
    }();
    Q_UNUSED(pointed);
}

} // namespace

QtDialogs::QtDialogs()
{
    keepQtSettingsNowhere();
}

BoxButton QtDialogs::messageBox(QWidget *parent, BoxKind kind, const QString &caption, const QString &text, int buttons)
{
    BoxQuestion question;
    question.kind = kind;
    question.caption = caption;
    question.text = text;
    question.buttons = buttons;
    return ask(parent, question).button;
}

BoxAnswer QtDialogs::ask(QWidget *parent, const BoxQuestion &question)
{
    const BoxKind kind = question.kind;
    const int buttons = question.buttons;
    const QMessageBox::Icon icon = kind == BoxKind::Warning ? QMessageBox::Warning
                                   : kind == BoxKind::Error ? QMessageBox::Critical
                                                            : QMessageBox::Information;
    // Created without standard buttons, so that only those made from choices below appear.
    QMessageBox box(icon, question.caption, question.text, QMessageBox::NoButton, parent);
    box.setInformativeText(question.detail);
    if (!question.checkLabel.isEmpty())
        box.setCheckBox(new QCheckBox(question.checkLabel, &box));
    struct Choice {
        BoxButton button;
        const char *label;
        QMessageBox::ButtonRole role;
    };
    const Choice choices[] = {{BoxOk, "OK", QMessageBox::AcceptRole},
                              {BoxCancel, "Cancel", QMessageBox::RejectRole},
                              {BoxRetry, "&Retry", QMessageBox::AcceptRole},
                              {BoxIgnore, "&Ignore", QMessageBox::AcceptRole}};
    QPushButton *cancel = nullptr;
    // Links each Qt button to its BoxButton, since clickedButton() returns only a pointer.
    QList<QPair<QAbstractButton *, BoxButton>> made;
    for (const Choice &c : choices) {
        if (!(buttons & c.button))
            continue;
        QPushButton *b = box.addButton(QString::fromUtf8(c.label), c.role);
        made.append({b, c.button});
        if (c.button == BoxCancel)
            cancel = b;
        if (c.button == defaultButtonOf(buttons))
            box.setDefaultButton(b);
    }
    box.setEscapeButton(cancel);
    box.exec();
    BoxAnswer answer;
    // checkBox() is null when the question had no check label, so it is tested before use.
    answer.checked = box.checkBox() && box.checkBox()->isChecked();
    // This fallback stands unless the clicked button is found below: Cancel if the box has it,
    // otherwise the default, such as Retry for a box with Retry and Ignore.
    answer.button = cancel ? BoxCancel : defaultButtonOf(buttons);
    for (const auto &[b, id] : made)
        if (box.clickedButton() == b)
            answer.button = id;
    return answer;
}

// Our own picker rather than Qt's: Qt's lists every file of the folder it
// opens at on the window's thread (half a second and more for a folder of
// 100,000 photos), ours lists only folders, on a worker.
std::optional<QString> QtDialogs::pickFolder(QWidget *parent, const QString &title, const QString &start)
{
    FolderPicker picker(title, start, parent);
    if (picker.exec() != QDialog::Accepted || picker.chosenFolder().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(picker.chosenFolder());
}

ReportChoice QtDialogs::showRunReport(QWidget *parent, const RunReport &report)
{
    RunReportDialog dialog(report, showInFileManager, parent);
    dialog.exec();
    return dialog.choice();
}

std::optional<QString> QtDialogs::pickColour(QWidget *parent, const QString &title, const QString &start)
{
    const QColor chosen = QColorDialog::getColor(QColor::fromString(start), parent, title);
    if (!chosen.isValid())
        return std::nullopt;
    return chosen.name(QColor::HexRgb).toUpper();
}

namespace {

// A pane beside the file list that shows the picture under the cursor.
class PicturePreview : public QLabel {
public:
    explicit PicturePreview(QWidget *parent) : QLabel(parent)
    {
        setMinimumSize(200, 200);
        setAlignment(Qt::AlignCenter);
        setFrameShape(QFrame::StyledPanel);
    }
    // Hides QWidget::show() for this class; the pane itself appears along with its parent dialog.
    void show(const QString &path)
    {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        // Scaling is set before read(), so the reader delivers the small picture directly. In a
        // 200 x 200 pane a 400 x 200 picture becomes 192 x 96, and smaller ones are enlarged. The
        // qint64 keeps the product of the sides from overflowing.
        if (size.isValid() && size.width() * qint64(size.height()) <= 100'000'000)
            reader.setScaledSize(size.scaled(width() - 8, height() - 8, Qt::KeepAspectRatio));
        // A folder under the cursor yields a null image, which empties the pane.
        const QImage image = QFileInfo(path).isFile() ? reader.read() : QImage();
        if (image.isNull())
            clear();
        else
            setPixmap(QPixmap::fromImage(image));
    }
};

} // namespace

QStringList QtDialogs::openPictures(QWidget *parent, const QString &title, const QString &filter,
                                    const QString &lastFile, bool multiple)
{
    QFileDialog dialog(parent, title);
    // Qt's own dialog, so the preview pane can stand beside the file list.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setNameFilter(qtNameFilters(filter));
    if (!lastFile.isEmpty()) {
        const QFileInfo last(lastFile);
        dialog.setDirectory(last.absolutePath());
        dialog.selectFile(last.fileName());
    }
    // The dialog is its parent and deletes it.
    auto *preview = new PicturePreview(&dialog);
    // Placed in a new column to the right of the existing ones, spanning the grid's full height.
    if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout()))
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview,
                     [preview](const QString &path) { preview->show(path); });
    if (dialog.exec() != QDialog::Accepted)
        return {};
    QStringList files;
    for (const QString &f : dialog.selectedFiles())
        files << QDir::toNativeSeparators(f);
    return files;
}

} // namespace vindrel
