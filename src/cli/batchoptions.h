#pragma once

#include "base/error.h"
#include "pipeline/batchexport.h"
#include "settings/rules.h"
#include "settings/settingfields.h"

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What vindrel-batch's command line asks for, and how it is read.
namespace vindrel::cli {

inline const QString kProgramName = QStringLiteral("vindrel-batch");
// The name that stands for standard input (--files-from) or output (--report).
inline const QString kStandardStream = QStringLiteral("-");

// A wrong command line; the message says what is wrong.
class UsageError : public Error {
public:
    using Error::Error;
};

// An option of the settings' table given on the command line.
struct GivenOption {
    const SettingField *field = nullptr;
    bool opposite = false; // the option's opposite (--no-logo) was given last
    QString value;         // as given; empty for a switch
};

// What the command line asks for; a setting no option gives is the settings file's.
struct CommandLine {
    std::optional<QString> settingsFile;
    // The settings' options given, in the order of their places; each value reads.
    QList<GivenOption> settingOptions;
    bool keepTree = false;
    bool skipExisting = false;
    std::optional<QString> filesFrom;
    bool nulSeparated = false;
    std::optional<QString> report;
    bool reportAppend = false;
    bool reportRelative = false;
    bool png = false;
    int jobs = defaultJobs();
    bool quiet = false;
    bool version = false;
    bool help = false;
    QStringList paths;
};

// The defaults --help shows: what this run would use where no option is given.
struct HelpDefaults {
    QString settings, jobs;
    std::optional<Settings> values; // the settings the settings' options show theirs from
    bool settingsMissing = false;   // no settings file to read: --max-side has no default
};

// Every option, each description ending with its default when defaults are given.
QList<QCommandLineOption> optionTable(const HelpDefaults &d = {});

// Reads the arguments (without the program name) into a CommandLine; throws UsageError.
CommandLine parseArguments(const QStringList &arguments);

// The value given to the settings' option with this name; nullopt when it was not given,
// or its opposite was given after it.
std::optional<QString> givenValue(const CommandLine &line, const char *option);

} // namespace vindrel::cli
