// The texts in which the window tells how far its work is, and the orders it
// lists photos in.
#include "app/photoorder.h"
#include "app/progresstext.h"

#include <gtest/gtest.h>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

using namespace vindrel;

TEST(ProgressText, NumbersTimesAndSentences)
{
    struct Case {
        QString shown, expected;
    };
    const Case cases[] = {
        {groupedNumber(0), "0"},
        {groupedNumber(999), "999"},
        {groupedNumber(1878), "1 878"},
        {groupedNumber(30000), "30 000"},
        {groupedNumber(1234567), "1 234 567"},
        {durationText(0), "0:00"},
        {durationText(7'900), "0:07"},
        {durationText(750'000), "12:30"},
        {durationText(3'723'000), "1:02:03"},
        {photoCountText(1878), "Фото: 1 878"},
        {addingText(12000, 30000), "Добавление: 12 000 из 30 000"},
        {addingText(1500, 0), "Поиск файлов: 1 500"},
        {runStepText(12, 1878), "12 из 1 878"},
        {runTimesText(4'000, 0, 10), "Прошло 0:04"},
        // Ten seconds for two photos: eight more take forty.
        {runTimesText(10'000, 2, 10), "Прошло 0:10, осталось около 0:40"},
        {runTimesText(10'000, 10, 10), "Прошло 0:10"},
        {notPhotosText(0), ""},
        {notPhotosText(3), "Не добавлено (не фото или меньше 64 × 64): 3"},
        {runReportText(7, 0, 1878), "Не сохранено фото: 7 из 1 878."},
        {runReportText(0, 2, 5), "Выполнено. Сохранено с повреждениями: 2."},
        {runReportText(1, 2, 5), "Не сохранено фото: 1 из 5. Сохранено с повреждениями: 2."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.shown, c.expected);
}

TEST(PhotoOrder, NamesAsAPersonReadsThemTreesFolderByFolder)
{
    // A tree: each folder's entries by name, numbers by value, case aside;
    // a subfolder's photos where its name stands.
    EXPECT_EQ(sortedAsTree({"/s/IMG_10.jpg", "/s/b/x.jpg", "/s/IMG_2.jpg", "/s/a.jpg", "/s/img_3.JPG", "/s/C/y.jpg"}),
              QStringList({"/s/a.jpg", "/s/b/x.jpg", "/s/C/y.jpg", "/s/IMG_2.jpg", "/s/img_3.JPG", "/s/IMG_10.jpg"}));
    // By name, then folder.
    EXPECT_EQ(sortedByName({"/z/IMG_10.jpg", "/b/IMG_2.jpg", "/a/IMG_2.jpg", "/a/IMG_1.jpg"}),
              QStringList({"/a/IMG_1.jpg", "/a/IMG_2.jpg", "/b/IMG_2.jpg", "/z/IMG_10.jpg"}));
    // Equal names keep their order.
    EXPECT_EQ(sortedByName({"/b/x.jpg", "/b/x.jpg"}), QStringList({"/b/x.jpg", "/b/x.jpg"}));
    EXPECT_TRUE(sortedAsTree({}).isEmpty());
}
