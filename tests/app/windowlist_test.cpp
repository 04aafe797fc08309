// The photo list as a shoot of thousands needs it: entries taken out one by
// one or many at once, a count, names first, an order a person reads, folders
// dropped like folders picked, and how far an addition is.
#include "windowfixture.h"

#include "app/photodelegate.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>

using namespace vindrel;
using namespace vindrel::test;

namespace {

class WindowList : public Window {
protected:
    // Lists photos of the given names, in this order.
    QStringList listPhotos(const QStringList &names)
    {
        QStringList paths;
        for (const QString &name : names)
            paths << photo(name);
        window->addFiles(paths);
        waitIdle();
        return paths;
    }
    void select(const QList<int> &rows)
    {
        list()->clearSelection();
        for (int row : rows)
            list()->item(row)->setSelected(true);
        list()->setCurrentRow(rows.first(), QItemSelectionModel::NoUpdate);
    }
    // The list's menu as a right click opens it, at the entry of row.
    QMenu *openMenu(int row)
    {
        const QPoint at = list()->visualItemRect(list()->item(row)).center();
        Q_EMIT list()->customContextMenuRequested(at);
        QMenu *menu = window->findChild<QMenu *>();
        EXPECT_NE(menu, nullptr);
        return menu;
    }
    QAction *action(QMenu *menu, const QString &text)
    {
        for (QAction *a : menu->actions())
            if (a->text() == text)
                return a;
        ADD_FAILURE() << "no menu entry " << text.toStdString();
        return nullptr;
    }
    QString countText() { return get<QLabel>("photoCountLabel")->text(); }
    QString progressText() { return get<QLabel>("progressLabel")->text(); }
};

} // namespace

TEST_F(WindowList, EntriesShowTheNameFirstWithTheFolderBesideAndTheWholePathAsTooltip)
{
    start();
    const QStringList paths = listPhotos({"2024/Карелия/IMG_0001.JPG", "b.png"});
    ASSERT_EQ(list()->count(), 2);
    const QListWidgetItem *item = list()->item(0);
    EXPECT_EQ(item->text(), "IMG_0001.JPG");
    EXPECT_EQ(item->data(PhotoDelegate::kFolderRole).toString(), box.file("2024/Карелия/"));
    EXPECT_EQ(item->toolTip(), paths[0]);
    EXPECT_EQ(window->entryPath(0), paths[0]);
    // Rows are at least as high as the design's and never shorter than their text.
    const int row = list()->visualItemRect(item).height();
    EXPECT_GE(row, PhotoDelegate::kLeastRowHeight);
    EXPECT_GE(row, QFontMetrics(list()->font()).height());
    EXPECT_EQ(countText(), "Фото: 2");
}

TEST_F(WindowList, DeleteAndTheMenuTakeTheSelectedEntriesOut)
{
    start();
    const QStringList paths = listPhotos({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"});
    // Delete, on two entries at once; the one after them becomes current.
    select({1, 3});
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(list(), &press);
    EXPECT_EQ(listedPaths(), QStringList({paths[0], paths[2], paths[4]}));
    EXPECT_EQ(window->entryPath(list()->currentRow()), paths[4]);
    EXPECT_EQ(countText(), "Фото: 3");

    // The menu's "Убрать из списка", on the previewed entry: the preview goes too.
    list()->setCurrentRow(0);
    window->photoDoubleClicked();
    waitIdle();
    ASSERT_EQ(get<QGroupBox>("previewGroup")->title(), paths[0]);
    select({0});
    QMenu *menu = openMenu(0);
    ASSERT_NE(menu, nullptr);
    QAction *remove = action(menu, "Убрать из списка");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->shortcut(), QKeySequence(QKeySequence::Delete));
    remove->trigger();
    menu->close();
    EXPECT_EQ(listedPaths(), QStringList({paths[2], paths[4]}));
    EXPECT_EQ(get<QGroupBox>("previewGroup")->title(), "Нет");
    EXPECT_TRUE(window->previewPicture().isEmpty());

    // A photo taken out may be added again; the rest stay listed once.
    window->addFiles(paths);
    waitIdle();
    EXPECT_EQ(listedPaths(), QStringList({paths[2], paths[4], paths[0], paths[1], paths[3]}));
    EXPECT_EQ(countText(), "Фото: 5");
}

TEST_F(WindowList, SortingByNameReadsNumbersAsNumbersAndKeepsTheCurrentEntry)
{
    start();
    const QStringList paths =
        listPhotos({"b/IMG_10.jpg", "a/IMG_2.jpg", "a/img_1.jpg", "c/Лес.jpg", "b/IMG_2.jpg", "a/IMG_10.jpg"});
    list()->setCurrentRow(1);
    QMenu *menu = openMenu(0);
    ASSERT_NE(menu, nullptr);
    QAction *sort = action(menu, "Упорядочить по имени");
    ASSERT_NE(sort, nullptr);
    sort->trigger();
    menu->close();
    // By name (Cyrillic first, as Russian has it), then by folder.
    EXPECT_EQ(listedPaths(), QStringList({paths[3], paths[2], paths[1], paths[4], paths[5], paths[0]}));
    EXPECT_EQ(window->entryPath(list()->currentRow()), paths[1]);
}

TEST_F(WindowList, TheCountGroupsItsDigits)
{
    start();
    const QString seed = photo("seed.jpg");
    box.mkdir("many");
    QStringList paths{seed};
    for (int i = 1; i < 1878; ++i) {
        const QString path = box.file(QString("many/%1.jpg").arg(i));
        ASSERT_TRUE(QFile::link(seed, path) || QFile::copy(seed, path));
        paths << path;
    }
    window->addFiles(paths);
    waitIdle();
    EXPECT_EQ(countText(), "Фото: 1 878");
    window->clearListClicked();
    EXPECT_EQ(countText(), "Фото: 0");
}

TEST_F(WindowList, ADroppedFolderIsScannedInItsPlaceAndTheFilesThatAreNoPhotosAreCountedOnce)
{
    MainWindow &w = start();
    const QString first = photo("first.jpg");
    photo("shoot/IMG_10.jpg");
    photo("shoot/IMG_2.jpg");
    photo("shoot/day 2/c.jpg");
    box.write("shoot/notes.txt", "not looked at: a scan takes photo names only");
    const QString last = photo("last.jpg");
    const QString text = box.write("readme.jpg", "not a photo");
    const QString small = photo("small.jpg", 50, 800);
    drop({first, box.file("shoot"), text, last, small, box.file("missing.jpg")});
    waitIdle();

    // The folder's photos stand where the folder was dropped, in the order a person reads.
    EXPECT_EQ(listedPaths(), QStringList({first, box.file("shoot/day 2/c.jpg"), box.file("shoot/IMG_2.jpg"),
                                          box.file("shoot/IMG_10.jpg"), last}));
    EXPECT_EQ(list()->currentRow(), 4);
    // Said once, in the status row, for the files dropped (not those in the folder): no box.
    EXPECT_EQ(progressText(), "Не добавлено (не фото или меньше 64 × 64): 3");
    EXPECT_TRUE(dialogs.boxes.isEmpty());
    EXPECT_EQ(get<QPushButton>("addFolderButton")->text(), "Добавить папку с фото");
    EXPECT_EQ(w.windowTitle(), "Vindrel v1.2");

    // The next work clears the notice.
    w.addFiles(QStringList{first});
    waitIdle();
    EXPECT_EQ(progressText(), "");
}

TEST_F(WindowList, AnAdditionSaysHowFarItIs)
{
    MainWindow &w = start();
    const QString seed = photo("seed.jpg");
    box.mkdir("many");
    QStringList paths{seed};
    for (int i = 1; i < 300; ++i) {
        const QString path = box.file(QString("many/%1.jpg").arg(i));
        ASSERT_TRUE(QFile::link(seed, path) || QFile::copy(seed, path));
        paths << path;
    }
    auto *bar = get<QProgressBar>("progressBar");
    QStringList seen;
    QObject::connect(bar, &QProgressBar::valueChanged, [&] { seen << progressText(); });
    w.addFiles(paths);
    EXPECT_TRUE(bar->isVisibleTo(&w));
    waitIdle();
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), "Добавление: 300 из 300");
    EXPECT_FALSE(bar->isVisibleTo(&w));

    // A scan first walks its folders, then checks what it found.
    seen.clear();
    w.clearListClicked();
    w.findAllFiles(box.file("many"));
    waitIdle();
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), "Добавление: 299 из 299");
    EXPECT_EQ(list()->count(), 299);
}
