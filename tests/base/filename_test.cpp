#include "base/filename.h"

#include <gtest/gtest.h>

using namespace vindrel;

// Every byte string survives the trip to text and back, and valid UTF-8
// reads as the text it spells.
TEST(FileName, BytesSurviveTheTripThroughText)
{
    struct Case {
        QByteArray bytes;
        bool foreign;
    };
    const Case cases[] = {
        {"", false},
        {"IMG_0001.jpg", false},
        {"\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE.jpg", false},  // "Фото.jpg" in UTF-8
        {"\xF0\x9F\x93\xB7 \xF0\x90\x82\x80.jpg", false}, // outside the BMP, one a pair ending in U+DC80
        {"\xD4\xEE\xF2\xEE.jpg", true},                   // "Фото.jpg" in CP1251
        {"\x94\xAE\xE2\xAE/\x8F\xA0\xAF\xAA\xA0", true},  // CP866 folder and file
        {"a\xC0\xAF"
         "b",
         true},                         // an overlong "/"
        {"\xED\xA0\x80", true},         // an encoded surrogate
        {"cut\xE2\x82", true},          // a sequence cut short
        {"\xF4\x90\x80\x80", true},     // above U+10FFFF
        {"\xF0\x90\x82\x80\xC3", true}, // a pair followed by a stray lead byte
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        const QString name = decodeFileName(c.bytes);
        EXPECT_EQ(encodeFileName(name), c.bytes);
        EXPECT_EQ(hasForeignBytes(name), c.foreign);
        if (!c.foreign) {
            EXPECT_EQ(name, QString::fromUtf8(c.bytes));
        }
        EXPECT_EQ(displayFileName(name).contains(QChar::ReplacementCharacter), c.foreign);
    }
}

TEST(FileName, ForeignBytesShowAsReplacementCharacters)
{
    const QString name = decodeFileName("/tmp/\xCF\xF0\xE8\xE2\xE5\xF2.jpg"); // "Привет" in CP1251
    EXPECT_EQ(displayFileName(name), QStringLiteral("/tmp/\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD.jpg"));
    EXPECT_EQ(name.size(), QStringLiteral("/tmp/Привет.jpg").size());
}
