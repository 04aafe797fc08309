/*
 * Checks the run report: one JSON object per photo and line, written to a given stream or to a
 * file of its own. The constructor opens the target and throws a UsageError if it cannot; after
 * that add() and finish() tell of trouble by returning false, with the text in error(). Files are
 * compared as raw bytes, so key order and line breaks are part of what is tested.
 */
#include "cli/batchreport.h"

#include "base/filename.h"
#include "cli/batchoptions.h"
#include "support/fixtures.h"
#include "support/thrown.h"

#include <QString>
#include <QTextStream>

#include <gtest/gtest.h>

#include <ostream>

// Shows texts readably in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace vindrel::cli {
namespace {

using test::SandBox;

const ReportLine kSaved{QStringLiteral("/p/a.jpg"), QStringLiteral("/o/a.jpg"), Status::Saved, QString(), QString()};
// Keys come in alphabetical order. A reason that is a null QString is written as an empty string,
// not as null.
const QByteArray kSavedText =
    R"({"output":"/o/a.jpg","reason":"","reason_code":"","source":"/p/a.jpg","status":"saved"})"
    "\n";

TEST(BatchReportTest, EachPhotoIsOneJsonLineOnTheStreamGiven)
{
    // A photo without an output path gets null there, unlike an empty reason. The name with the
    // byte ff shows U+FFFD in source, which loses the byte, so source_base64 carries the 8 exact
    // bytes of the path: L3Av is "/p/", /y5q is ff and ".j", and cGc= is "pg". Names that are
    // valid UTF-8 get no such key.
    QString text;
    QTextStream out(&text);
    Report report(kStandardStream, false, out);
    EXPECT_TRUE(report.add(kSaved));
    EXPECT_TRUE(report.add(
        {QStringLiteral("/p/b.jpg"), QString(), Status::Failed, QStringLiteral("damaged"), QStringLiteral("damaged")}));
    // A name that is not UTF-8: readable, with its exact bytes in base64.
    report.add({decodeFileName("/p/\xff.jpg"), QString(), Status::NotPhoto, QStringLiteral("not a photo"),
                QStringLiteral("not-photo")});
    report.add({QStringLiteral("/p/c.jpg"), QStringLiteral("/o/c.jpg"), Status::Exists, QString(), QString()});
    report.add({QStringLiteral("/p/d.jpg"), QString(), Status::Missing, QStringLiteral("no such file or folder"),
                QStringLiteral("missing")});
    EXPECT_TRUE(report.finish());
    EXPECT_EQ(
        text,
        QString::fromUtf8(kSavedText) +
            QStringLiteral(
                R"({"output":null,"reason":"damaged","reason_code":"damaged","source":"/p/b.jpg","status":"failed"})"
                "\n"
                R"({"output":null,"reason":"not a photo","reason_code":"not-photo","source":"/p/)"
                "\uFFFD"
                R"(.jpg","source_base64":"L3Av/y5qcGc=","status":"not-photo"})"
                "\n"
                R"({"output":"/o/c.jpg","reason":"","reason_code":"","source":"/p/c.jpg","status":"exists"})"
                "\n"
                R"({"output":null,"reason":"no such file or folder","reason_code":"missing","source":"/p/d.jpg","status":"missing"})"
                "\n"));
}

TEST(BatchReportTest, WithoutAReportNothingIsWritten)
{
    // A report built without a target accepts lines and reports success, so callers need not ask
    // whether one was requested.
    Report report;
    EXPECT_TRUE(report.add(kSaved));
    EXPECT_TRUE(report.finish());
}

TEST(BatchReportTest, AReportFileHoldsEveryLineAsSoonAsItIsAdded)
{
    const SandBox box;
    const QString path = box.path() + QStringLiteral("/run.json");
    // Stands in for standard output and must stay empty, since the lines belong in the file.
    QString unused;
    QTextStream out(&unused);
    Report report(path, false, out);
    report.add(kSaved);
    // Read while the report is still open: a run killed now leaves this line whole.
    EXPECT_EQ(test::readFile(path), kSavedText);
    EXPECT_TRUE(report.finish());
    out.flush();
    EXPECT_EQ(unused, QString());
}

// A resumed run keeps the lines of the run before it; a line cut by a machine
// that went down is ended before the next one.
TEST(BatchReportTest, AppendingKeepsEarlierLines)
{
    const SandBox box;
    QString unused;
    QTextStream out(&unused);
    // In the cut row a line break is put after the fragment, so the fragment spoils only its own
    // line and the new object starts on a fresh one. A file that already ends with a line break
    // gets no extra one.
    const struct {
        const char *name;
        QByteArray before;
        bool append;
        QByteArray after;
    } cases[] = {
        {"replaced", "old line\n", false, kSavedText},
        {"appended", "old line\n", true, "old line\n" + kSavedText},
        {"after a cut line", "{\"cut", true, "{\"cut\n" + kSavedText},
        {"new file", QByteArray(), true, kSavedText},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = box.file(QString::fromLatin1(c.name) + ".json");
        // A null array means that no earlier file exists, so the last row checks that appending
        // creates the file.
        if (!c.before.isNull())
            box.write(QString::fromLatin1(c.name) + ".json", c.before);
        Report report(path, c.append, out);
        report.add(kSaved);
        EXPECT_TRUE(report.finish());
        EXPECT_EQ(test::readFile(path), c.after);
    }
}

TEST(BatchReportTest, AReportThatCannotBeWrittenIsAUsageErrorOrAFailure)
{
    QString unused;
    QTextStream out(&unused);
    const SandBox box;
    // The folder does not exist, so the constructor itself throws, before any photo could be
    // added.
    const QString message = test::thrownMessage<UsageError>(
        [&] { Report report(box.path() + QStringLiteral("/no folder/run.json"), false, out); });
    EXPECT_EQ(message, "cannot write report " + box.path() + "/no folder/run.json: No such file or directory");

    // A full disk: the first line fails, and so does every later one, with one error.
    Report full(QStringLiteral("/dev/full"), false, out);
    // On Linux /dev/full opens normally but refuses every write for lack of space. The constructor
    // therefore succeeds, and the very first add() must notice the failure instead of leaving it
    // to finish().
    EXPECT_FALSE(full.add(kSaved));
    EXPECT_FALSE(full.add(kSaved));
    EXPECT_FALSE(full.finish());
    EXPECT_EQ(full.error(), "cannot write report /dev/full: No space left on device");
}

} // namespace
} // namespace vindrel::cli
