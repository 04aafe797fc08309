/*
 * Lists the problems of a run in a dialog and can point the desktop's file manager at a photo. The
 * dialog only records whether a retry was chosen and hands the selected photo's path to the
 * callback it was given. Table rows and the report's problems share one order, which is how a
 * selected row leads back to its photo. showInFileManager stands apart from the dialog and asks
 * over D-Bus first, with opening the folder as its fallback.
 */
#include "app/runreport.h"

#include "base/filename.h"
#include "base/pathtext.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace vindrel {

namespace {

// A file URL of the name's own bytes, so a name that is not UTF-8 still
// reaches its file.
QUrl fileUrl(const QString &path)
{
    // Slashes stay unencoded so they still separate folders, while a "#" or "?" in a name becomes
    // %23 or %3F and cannot start a fragment or query.
    return QUrl::fromEncoded("file://" + encodeFileName(path).toPercentEncoding("/"));
}

void openFolder(const QString &path)
{
    QDesktopServices::openUrl(fileUrl(dirOf(path)));
}

} // namespace

void showInFileManager(const QString &path)
{
    if (path.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup ID, so both arguments must be present with
    // these types. The encoded URL is plain ASCII, so Latin-1 loses nothing.
    call << QStringList{QString::fromLatin1(fileUrl(path).toEncoded())} << QString();
    // The watcher has no parent and must delete itself once the reply is in. The lambda holds its
    // own copy of path, because this function has returned by then.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [path](QDBusPendingCallWatcher *done) {
        if (done->isError())
            openFolder(path);
        done->deleteLater();
    });
}

RunReportDialog::RunReportDialog(const RunReport &report, std::function<void(const QString &)> showInFolder,
                                 QWidget *parent)
    : QDialog(parent), mReport(report), mShowInFolder(std::move(showInFolder))
{
    // Decides both the title and whether a retry is offered; a report with nothing but warnings
    // has nothing to retry.
    const bool anyFailed = std::any_of(report.problems.cbegin(), report.problems.cend(),
                                       [](const RunProblem &problem) { return !problem.saved; });
    // Captioned as the message boxes are: an error when a photo was not saved.
    setWindowTitle(anyFailed ? QStringLiteral("Error") : QStringLiteral("Warning"));
    setSizeGripEnabled(true);
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(report.text, this);
    text->setWordWrap(true);
    layout->addWidget(text);

    mRows = new QTreeWidget(this);
    mRows->setRootIsDecorated(false);
    mRows->setUniformRowHeights(true);
    mRows->setHeaderLabels({QStringLiteral("Фото"), QStringLiteral("Папка"), QStringLiteral("Причина")});
    const QIcon failedIcon = style()->standardIcon(QStyle::SP_MessageBoxCritical);
    const QIcon warnedIcon = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    // Rows are added in the order of the problems and must stay so, since showSelected uses the
    // row number as an index into mReport.problems.
    for (const RunProblem &problem : report.problems) {
        auto *row = new QTreeWidgetItem(
            mRows, {displayFileName(fileNameOf(problem.photo)), displayFileName(dirOf(problem.photo)), problem.reason});
        // A photo saved all the same is marked as a warning, not a failure.
        row->setIcon(0, problem.saved ? warnedIcon : failedIcon);
        row->setToolTip(0, displayFileName(problem.photo));
        row->setToolTip(2, problem.reason);
    }
    mRows->header()->setSectionResizeMode(QHeaderView::Interactive);
    for (int column = 0; column < 2; ++column)
        mRows->resizeColumnToContents(column);
    // A long folder path would otherwise push the reason column out of view.
    mRows->setColumnWidth(1, std::min(mRows->columnWidth(1), 260));
    if (mRows->topLevelItemCount() > 0)
        mRows->setCurrentItem(mRows->topLevelItem(0));
    layout->addWidget(mRows);
    // The row is made current first because showSelected looks at the current item.
    connect(mRows, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *row) {
        mRows->setCurrentItem(row);
        showSelected();
    });

    auto *buttons = new QDialogButtonBox(this);
    mShow = buttons->addButton(QStringLiteral("Показать в папке"), QDialogButtonBox::ActionRole);
    mRetry = buttons->addButton(QStringLiteral("Повторить неудачные"), QDialogButtonBox::AcceptRole);
    QPushButton *close = buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    mShow->setEnabled(!report.problems.isEmpty());
    mRetry->setEnabled(anyFailed);
    // Enter then closes the box instead of starting another run.
    close->setDefault(true);
    connect(mShow, &QPushButton::clicked, this, [this] { showSelected(); });
    connect(mRetry, &QPushButton::clicked, this, [this] {
        // Set before accept() so the choice is in place when the dialog finishes; every other way
        // of closing leaves it at Close.
        mChoice = ReportChoice::RetryFailed;
        accept();
    });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(720, 360);
}

void RunReportDialog::showSelected()
{
    // With no current item the index is -1, which max turns into 0, the first row. In an empty
    // report 0 < 0 fails and the callback is not called.
    const int row = std::max(0, mRows->indexOfTopLevelItem(mRows->currentItem()));
    if (row < mReport.problems.size())
        mShowInFolder(mReport.problems[row].photo);
}

} // namespace vindrel
