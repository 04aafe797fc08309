// The desktop's dialogs as the window opens them: they remember nothing of
// their own, the folder picker never reads a folder on the window's thread,
// and the report of a run leads to each photo and to saving them again.
#include "app/dialogs.h"
#include "app/folderpicker.h"
#include "app/runreport.h"
#include "base/error.h"
#include "support/fixtures.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

using namespace vindrel;
using namespace vindrel::test;

namespace {

// The user's home and configuration folder, made before the application
// object so that everything Qt looks up finds them (set while the test's
// globals are made, before main).
const QString &home()
{
    static const QString path = [] {
        const QString made = QDir::tempPath() + QStringLiteral("/app_dialogs_test-home-") +
                             QString::number(QCoreApplication::applicationPid());
        QDir(made).removeRecursively();
        QDir().mkpath(made + QStringLiteral("/.config"));
        qputenv("HOME", QFile::encodeName(made));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(made + QStringLiteral("/.config")));
        return made;
    }();
    return path;
}
const QString &kHomeMadeEarly = home();
// Removes the home when the test ends.
const struct HomeRemoval {
    ~HomeRemoval() { QDir(home()).removeRecursively(); }
} kHomeRemoval;

QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// Serves events until done() holds, for at most a few seconds.
bool serveUntil(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Closes the modal dialog that opens next, once it is up.
void closeNextDialog()
{
    QTimer::singleShot(100, [] {
        if (QWidget *dialog = QApplication::activeModalWidget())
            dialog->close();
    });
}

QStringList shownNames(const QAbstractItemModel &model, const QModelIndex &parent)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(parent); ++row)
        names << model.index(row, 0, parent).data().toString();
    return names;
}

} // namespace

TEST(QtDialogs, ShownAndClosedTheyWriteNothingOfTheirOwn)
{
    ASSERT_EQ(QString::fromLocal8Bit(qgetenv("HOME")), home());
    SandBox box;
    const QString photo = box.writeImage("a.jpg", solidImage(80, 80, Qt::red), "JPG");
    QtDialogs dialogs;
    closeNextDialog();
    EXPECT_TRUE(dialogs.openPictures(nullptr, "Выбор изображения логотипа", "All|*.jpg", photo, true).isEmpty());
    closeNextDialog();
    EXPECT_FALSE(dialogs.pickFolder(nullptr, "Выбор папки с изображениями", box.path()).has_value());
    // No QtProject.conf, nor anything else, under $HOME or $XDG_CONFIG_HOME.
    EXPECT_EQ(filesUnder(home()), QStringList());
}

TEST(FolderModel, ListsOnlyFoldersInTheOrderAPersonReads)
{
    SandBox box;
    for (const char *folder : {"IMG 10", "IMG 2", "день 1", ".hidden", "Archive"})
        box.mkdir(QString("root/") + folder);
    box.write("root/photo.jpg", "a file, never listed");
    QFile::link(box.file("root/Archive"), box.file("root/link to archive"));
    QFile::link(box.file("root/photo.jpg"), box.file("root/link to a file"));
    FolderModel model;
    QModelIndex revealed;
    QObject::connect(&model, &FolderModel::revealed, [&](const QModelIndex &index) { revealed = index; });
    model.reveal(box.file("root"));
    ASSERT_TRUE(serveUntil([&] { return revealed.isValid(); }));
    EXPECT_EQ(model.pathOf(revealed), box.file("root"));
    // Its subfolders are listed only when it is opened.
    EXPECT_TRUE(model.canFetchMore(revealed));
    model.fetchMore(revealed);
    ASSERT_TRUE(serveUntil([&] { return model.rowCount(revealed) > 0; }));
    EXPECT_EQ(shownNames(model, revealed), QStringList({"день 1", "Archive", "IMG 2", "IMG 10", "link to archive"}));
    // A folder with nothing inside loses its mark to open it once listed.
    const QModelIndex empty = model.index(0, 0, revealed);
    EXPECT_TRUE(model.hasChildren(empty));
    model.fetchMore(empty);
    ASSERT_TRUE(serveUntil([&] { return !model.hasChildren(empty); }));
}

TEST(FolderModel, RevealsAHiddenOrVanishedFolderAsFarAsItGoes)
{
    SandBox box;
    box.mkdir("a/.cache/deep");
    FolderModel model;
    QModelIndex revealed;
    QObject::connect(&model, &FolderModel::revealed, [&](const QModelIndex &index) { revealed = index; });
    // A hidden folder on the way is shown, as it was asked for.
    model.reveal(box.file("a/.cache/deep"));
    ASSERT_TRUE(serveUntil([&] { return revealed.isValid(); }));
    EXPECT_EQ(model.pathOf(revealed), box.file("a/.cache/deep"));
    // Of a folder that is gone, the deepest one that is there.
    revealed = {};
    model.reveal(box.file("a/gone/further"));
    ASSERT_TRUE(serveUntil([&] { return revealed.isValid(); }));
    EXPECT_EQ(model.pathOf(revealed), box.file("a"));
}

TEST(FolderPicker, OpensAtTheStartFolderAndMakesANewFolderThere)
{
    SandBox box;
    box.mkdir("photos/2024");
    FolderPicker picker("Выбор папки с изображениями", box.file("photos"));
    ASSERT_TRUE(serveUntil([&] { return picker.chosenFolder() == box.file("photos"); }));
    // Shown open down to it, its own subfolders still unread.
    EXPECT_TRUE(picker.tree()->isExpanded(picker.tree()->currentIndex().parent()));

    // "Создать папку" asks a name and makes the folder in the one chosen.
    QTimer::singleShot(100, [] {
        auto *ask = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(ask, nullptr);
        ask->setTextValue("Карелия");
        ask->accept();
    });
    picker.makeFolderButton()->click();
    EXPECT_TRUE(QDir(box.file("photos/Карелия")).exists());
    ASSERT_TRUE(serveUntil([&] { return picker.chosenFolder() == box.file("photos/Карелия"); }));
    const QModelIndex photos = picker.tree()->currentIndex().parent();
    EXPECT_EQ(shownNames(*picker.model(), photos), QStringList({"2024", "Карелия"}));

    // A name that is a path is refused, and nothing is made.
    EXPECT_THROW(picker.model()->makeFolder(photos, "../out"), Error);
    EXPECT_FALSE(QDir(box.file("out")).exists());
}

TEST(RunReportDialog, ShowsEachPhotoWithItsReasonAndLeadsToItsFolder)
{
    const RunReport report{"Не сохранено фото: 2 из 5.",
                           {{"/shoot/day 1/IMG_1.JPG", "Не удалось прочитать фотографию: файл повреждён", false},
                            {"/shoot/day 2/IMG_7.JPG", "Сохранено с повреждениями: Corrupt JPEG data", true},
                            {"/shoot/IMG_9.JPG", "Не удалось создать файл: нет прав доступа", false}}};
    QStringList shown;
    RunReportDialog dialog(report, [&](const QString &path) { shown << path; });
    QTreeWidget *rows = dialog.rows();
    ASSERT_EQ(rows->topLevelItemCount(), 3);
    const QTreeWidgetItem *first = rows->topLevelItem(0);
    EXPECT_EQ(first->text(0), "IMG_1.JPG");
    EXPECT_EQ(first->text(1), "/shoot/day 1/");
    EXPECT_EQ(first->text(2), "Не удалось прочитать фотографию: файл повреждён");
    EXPECT_EQ(rows->topLevelItem(1)->text(2), "Сохранено с повреждениями: Corrupt JPEG data");
    EXPECT_EQ(dialog.windowTitle(), "Error");

    // "Показать в папке": the selected photo, or the first when none is.
    dialog.showButton()->click();
    rows->setCurrentItem(rows->topLevelItem(2));
    dialog.showButton()->click();
    Q_EMIT rows->itemDoubleClicked(rows->topLevelItem(1), 0);
    EXPECT_EQ(shown, QStringList({"/shoot/day 1/IMG_1.JPG", "/shoot/IMG_9.JPG", "/shoot/day 2/IMG_7.JPG"}));

    EXPECT_TRUE(dialog.retryButton()->isEnabled());
    EXPECT_EQ(dialog.choice(), ReportChoice::Close);
    dialog.retryButton()->click();
    EXPECT_EQ(dialog.choice(), ReportChoice::RetryFailed);

    // With nothing but warnings there is nothing to save again.
    RunReportDialog warnings({"", {{"/a.jpg", "предупреждение", true}}}, [](const QString &) {});
    EXPECT_FALSE(warnings.retryButton()->isEnabled());
    EXPECT_EQ(warnings.windowTitle(), "Warning");
}
