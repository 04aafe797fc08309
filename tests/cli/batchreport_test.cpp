/*
 * Checks the report as JSON text, one object per line, in its three modes: on the stream passed
 * in, in a file, or switched off by an empty optional. The first constructor argument picks the
 * mode, and add writes one line per photo. An empty output becomes null, and a file that cannot be
 * opened makes the constructor throw a UsageError.
 */
#include "cli/batchreport.h"

#include "base/filename.h"
#include "cli/batchoptions.h"
#include "support/fixtures.h"
#include "support/thrown.h"

#include <QString>
#include <QTextStream>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

// Shows texts readably in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace vindrel::cli {
namespace {

using test::SandBox;

TEST(BatchReportTest, EachPhotoIsOneJsonLineOnTheStreamGiven)
{
    QString text;
    QTextStream out(&text);
    Report report(kStandardStream, out);
    report.add(QStringLiteral("/p/a.jpg"), QStringLiteral("/o/a.jpg"), "saved", QString());
    report.add(QStringLiteral("/p/b.jpg"), QString(), "failed", QStringLiteral("damaged"));
    // A name that is not UTF-8: readable, with its exact bytes in base64.
    report.add(decodeFileName("/p/\xff.jpg"), QString(), "skipped", QStringLiteral("not a photo"));
    EXPECT_EQ(text, QStringLiteral(R"({"output":"/o/a.jpg","reason":"","source":"/p/a.jpg","status":"saved"})"
                                   "\n"
                                   R"({"output":null,"reason":"damaged","source":"/p/b.jpg","status":"failed"})"
                                   "\n"
                                   R"({"output":null,"reason":"not a photo","source":"/p/)"
                                   "\uFFFD"
                                   R"(.jpg","source_base64":"L3Av/y5qcGc=","status":"skipped"})"
                                   "\n"));
}

TEST(BatchReportTest, WithoutAReportNothingIsWritten)
{
    QString text;
    QTextStream out(&text);
    Report report(std::nullopt, out);
    report.add(QStringLiteral("/p/a.jpg"), QStringLiteral("/o/a.jpg"), "saved", QString());
    // Flushed first, so that text still held by the stream would show up in the comparison.
    out.flush();
    EXPECT_EQ(text, QString());
}

TEST(BatchReportTest, AReportFileHoldsEveryLineAsSoonAsItIsAdded)
{
    const SandBox box;
    const QString path = box.path() + QStringLiteral("/run.json");
    QString unused;
    QTextStream out(&unused);
    Report report(path, out);
    report.add(QStringLiteral("/p/a.jpg"), QStringLiteral("/o/a.jpg"), "saved", QString());
    // Read while the report is still open: a run killed now leaves this line whole.
    EXPECT_EQ(test::readFile(path),
              QByteArray(R"({"output":"/o/a.jpg","reason":"","source":"/p/a.jpg","status":"saved"})"
                         "\n"));
    // With a path given, the stream must stay untouched.
    out.flush();
    EXPECT_EQ(unused, QString());
}

TEST(BatchReportTest, AReportThatCannotBeWrittenIsAUsageError)
{
    QString unused;
    QTextStream out(&unused);
    const SandBox box;
    const QString message = test::thrownMessage<UsageError>(
        [&] { Report report(box.path() + QStringLiteral("/no folder/run.json"), out); });
    // Only the start is compared; what follows the colon is left open, so the test does not depend
    // on the wording of the cause.
    EXPECT_TRUE(message.startsWith(QStringLiteral("cannot write report ") + box.path() + "/no folder/run.json: "))
        << message.toStdString();
}

} // namespace
} // namespace vindrel::cli
