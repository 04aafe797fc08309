#pragma once

#include "base/error.h"
#include "pipeline/batchexport.h"
#include "settings/rules.h"

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// What vindrel-batch's command line asks for, and how it is read.
namespace vindrel::cli {

inline const QString kProgramName = QStringLiteral("vindrel-batch");
// The name that stands for standard input (--files-from) or output (--report).
inline const QString kStandardStream = QStringLiteral("-");

// The names --corner takes, in the order of the corners' numbers.
inline constexpr const char *kCornerNames[kCornerCount] = {"top-left", "top-right", "bottom-right", "bottom-left"};

// A wrong command line; the message says what is wrong.
class UsageError : public Error {
public:
    using Error::Error;
};

// What the command line asks for; an unset value leaves the settings file's.
struct CommandLine {
    std::optional<QString> settingsFile;
    std::optional<int> maxSide;
    bool noEnlarge = false;
    std::optional<QString> logo;
    bool noLogo = false;
    std::optional<int> corner;
    std::optional<std::pair<int, int>> margins;
    std::optional<int> logoSize;
    std::optional<QString> suffix;
    std::optional<QString> out;
    bool keepTree = false;
    bool skipExisting = false;
    std::optional<QString> filesFrom;
    bool nulSeparated = false;
    std::optional<QString> report;
    bool png = false;
    int jobs = defaultJobs();
    bool quiet = false;
    bool version = false;
    bool help = false;
    QStringList paths;
};

// The defaults --help shows: what this run would use where no option is given.
struct HelpDefaults {
    QString settings, maxSide, logo, corner, margins, logoSize, suffix, out, jobs;
};

// Every option, each description ending with its default when defaults are given.
QList<QCommandLineOption> optionTable(const HelpDefaults &d = {});

// Reads the arguments (without the program name) into a CommandLine; throws UsageError.
CommandLine parseArguments(const QStringList &arguments);

} // namespace vindrel::cli
