/*
 * Checks that readNameList turns a --files-from list into names without changing their bytes, and
 * that a list it cannot read raises a UsageError with an exact message. A CommandLine says where
 * the list comes from and how its names end, while the device passed beside it plays standard
 * input. Lists read from a path are given a null device.
 */
#include "cli/batchinputs.h"

#include "base/filename.h"
#include "cli/batchoptions.h"
#include "support/fixtures.h"
#include "support/thrown.h"

#include <QBuffer>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>

#include <stdio.h>

// Shows texts readably in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace vindrel::cli {
namespace {

using test::SandBox;

// The names a --files-from list of these bytes gives, read from standard input.
QStringList namesFrom(const QByteArray &bytes, bool nulSeparated)
{
    // QBuffer wants a pointer to a byte array it may change, so the const argument is copied. The
    // copy is declared before the buffer and therefore outlives it.
    QByteArray data = bytes;
    QBuffer input(&data);
    input.open(QIODevice::ReadOnly);
    CommandLine line;
    line.filesFrom = kStandardStream;
    line.nulSeparated = nulSeparated;
    return readNameList(line, &input);
}

TEST(BatchInputsTest, NameListsKeepEveryByteOfEachName)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        bool nulSeparated;
        QStringList names;
    };
    // The NUL row states its length of 16 because a plain C string would end at the first NUL: 7
    // bytes of name, a NUL, 6 bytes of name, then two NULs. The last NUL closes an empty name,
    // which gives no entry.
    const Case cases[] = {
        {"lines, a CR before the break dropped, empty lines ignored",
         QByteArray("a.jpg\r\n\nb c.jpg\nlast.jpg"),
         false,
         {"a.jpg", "b c.jpg", "last.jpg"}},
        {"a CR inside a line is kept", QByteArray("a\rb.jpg\n"), false, {"a\rb.jpg"}},
        {"NUL-ended names keep line breaks and CRs",
         QByteArray("a\nb.jpg\0c.jpg\r\0\0", 16),
         true,
         {"a\nb.jpg", "c.jpg\r"}},
        {"nothing at all", QByteArray(), false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(namesFrom(c.bytes, c.nulSeparated), c.names);
    }
    // A name that is not UTF-8 comes back as the same bytes.
    const QStringList odd = namesFrom("caf\xe9.jpg\n", false);
    ASSERT_EQ(odd.size(), 1);
    EXPECT_EQ(encodeFileName(odd.front()), QByteArray("caf\xe9.jpg"));
}

TEST(BatchInputsTest, AListThatCannotBeReadIsAUsageError)
{
    const SandBox box;
    struct Case {
        const char *name;
        QString list;
        QString message;
    };
    const Case cases[] = {
        {"no standard input", kStandardStream, QStringLiteral("--files-from: no standard input")},
        {"missing file", box.path() + "/missing.txt", "cannot read list " + box.path() + "/missing.txt"},
        {"a folder", box.path(), "cannot read list " + box.path() + ": a folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommandLine line;
        line.filesFrom = c.list;
        // The null device decides the first row alone; the other two name a path and fail on that
        // path.
        EXPECT_EQ(test::thrownMessage<UsageError>([&] { readNameList(line, nullptr); }), c.message);
    }
}

TEST(BatchInputsTest, AListFileIsReadByItsBytes)
{
    const SandBox box;
    // Written by its bytes: QFile would name it otherwise.
    const QByteArray name = QFile::encodeName(box.path()) + "/list \xe9.txt";
    FILE *file = fopen(name.constData(), "wb");
    ASSERT_NE(file, nullptr);
    fputs("one.jpg\ntwo.jpg\n", file);
    fclose(file);
    // readNameList must turn this text back into the same bytes, \xe9 included, or it would not
    // find the file just written.
    const QString list = decodeFileName(name);
    CommandLine line;
    line.filesFrom = list;
    EXPECT_EQ(readNameList(line, nullptr), QStringList({"one.jpg", "two.jpg"}));
}

} // namespace
} // namespace vindrel::cli
