// Inputs that arrive while the window is busy: each waits for its turn and
// none is mixed up with another. A worker's results reach the window only
// through its event loop, so an input given right after work starts always
// arrives while the window is busy, however fast the worker is.
#include "windowfixture.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QMimeData>
#include <QUrl>

using namespace vindrel;
using namespace vindrel::test;

namespace {

class WindowQueue : public Window {
protected:
    // count photos, hard links of one, so that many are cheap to make.
    QStringList photos(const QString &prefix, int count, int w = 200, int h = 150)
    {
        const QString seed = photo(prefix + "seed.jpg", w, h);
        QStringList paths{seed};
        for (int i = 1; i < count; ++i) {
            const QString path = box.file(QString("%1%2.jpg").arg(prefix).arg(i, 4, 10, QChar('0')));
            EXPECT_TRUE(QFile::link(seed, path) || QFile::copy(seed, path));
            paths << path;
        }
        return paths;
    }
};

} // namespace

TEST_F(WindowQueue, ASecondDropWaitsForTheFirstAndNeitherIsMixedUp)
{
    MainWindow &w = start();
    QStringList first = photos("first", 300);
    const QString refused = photo("small.jpg", 50, 800);
    first.insert(150, refused);
    const QString second = photo("second.jpg");
    drop(first);
    // The second drop comes while the first is still being checked.
    ASSERT_TRUE(w.isBusy());
    drop({refused, second});
    waitIdle();

    QStringList expected = first;
    expected.removeAll(refused);
    expected << second;
    EXPECT_EQ(listedPaths(), expected);
    EXPECT_EQ(list()->currentRow(), list()->count() - 1);
    EXPECT_EQ(get<QGroupBox>("previewGroup")->title(), second);
    EXPECT_TRUE(dialogs.boxes.isEmpty());
}

TEST_F(WindowQueue, PathsFromTheCommandLineDuringAScanAreAddedAfterIt)
{
    MainWindow &w = start();
    for (int i = 0; i < 60; ++i)
        photo(QString("tree/%1/p%2.jpg").arg(i % 6).arg(i));
    const QString opened = photo("opened.jpg", 100, 300);
    w.findAllFiles(box.file("tree"));
    // "Open with" hands its paths over while the scan is under way.
    ASSERT_TRUE(w.isBusy());
    w.addFiles(QStringList{opened});
    waitIdle();

    ASSERT_EQ(list()->count(), 61);
    for (int i = 0; i < 60; ++i)
        EXPECT_TRUE(w.entryPath(i).startsWith(box.file("tree/"))) << i;
    EXPECT_EQ(w.entryPath(60), opened);
    EXPECT_EQ(list()->currentRow(), 60);
    EXPECT_EQ(w.windowTitle(), "Vindrel v1.2");
    EXPECT_EQ(w.previewPicture().height, 64);
    EXPECT_EQ(w.previewPicture().width, 21);
}

TEST_F(WindowQueue, ADoubleClickDuringAnAdditionIsOvertakenByTheAdditionsPreview)
{
    MainWindow &w = start();
    const QString wide = photo("wide.jpg", 300, 100);
    w.addFiles(QStringList{wide});
    waitIdle();
    ASSERT_EQ(w.previewPicture().width, 64);

    const QStringList tall = photos("tall", 200, 100, 300);
    w.addFiles(tall);
    // The user double-clicks the first entry while the others are checked.
    ASSERT_TRUE(w.isBusy());
    list()->setCurrentRow(0);
    Q_EMIT list()->itemDoubleClicked(list()->item(0));
    waitIdle();

    EXPECT_EQ(list()->count(), 201);
    EXPECT_EQ(list()->currentRow(), 200);
    EXPECT_EQ(get<QGroupBox>("previewGroup")->title(), tall.last());
    EXPECT_EQ(w.previewPicture().width, 21);
    EXPECT_EQ(w.previewPicture().height, 64);
    EXPECT_TRUE(dialogs.boxes.isEmpty());
}

TEST_F(WindowQueue, ClosingDuringAnAdditionEndsItThenSaves)
{
    MainWindow &w = start();
    w.show();
    const QStringList many = photos("many", 200);
    w.addFiles(many);
    ASSERT_TRUE(w.isBusy());
    w.close();
    EXPECT_TRUE(w.isVisible());
    // Arrives after the close: the window is ending, nothing more is added.
    w.addFiles(QStringList{photo("late.jpg")});
    waitIdle();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(list()->count(), 200);
    EXPECT_TRUE(QFile::exists(box.file("Config.ini")));
}
