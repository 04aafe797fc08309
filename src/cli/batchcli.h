#pragma once

#include <QIODevice>
#include <QStringList>
#include <QTextStream>

namespace vindrel {

// Exit codes of vindrel-batch.
inline constexpr int kBatchAllSaved = 0;
inline constexpr int kBatchSomeFailed = 1;
inline constexpr int kBatchUsageError = 2;

// Where vindrel-batch talks to: its output and error streams, the standard
// input that "--files-from -" reads (none when null), and whether the output
// and error streams are terminals (a redrawn progress line, the note on the
// settings file used).
struct BatchConsole {
    QTextStream &out;
    QTextStream &err;
    QIODevice *in = nullptr;
    bool outTerminal = false;
    bool errTerminal = false;
};

// Runs vindrel-batch with its arguments (without the program name): reads the
// settings ("Config.ini" in the current folder, or --settings FILE; never
// written), applies the options over them, lists the photos and folders named
// (on the command line and in a --files-from list), and saves every listed
// photo under a new name as the window's run does. Progress goes to out (one
// redrawn line on a terminal, a line per saved file otherwise; to err when the
// --report goes to out), skipped paths, failures and usage errors to err.
// Returns kBatchAllSaved, kBatchSomeFailed or kBatchUsageError.
int runBatchCommand(const QStringList &arguments, const BatchConsole &console);

// The same, without a standard input; terminal tells whether out is one.
int runBatchCommand(const QStringList &arguments, QTextStream &out, QTextStream &err, bool terminal);

// The command's arguments as the system passed them (without the program
// name), each byte kept: a name that is not UTF-8 survives as decodeFileName
// gives it.
QStringList batchArguments(int argc, const char *const argv[]);

} // namespace vindrel
