#pragma once

#include <QStringList>
#include <QTextStream>

namespace vindrel {

// Exit codes of vindrel-batch.
inline constexpr int kBatchAllSaved = 0;
inline constexpr int kBatchSomeFailed = 1;
inline constexpr int kBatchUsageError = 2;

// Runs vindrel-batch with its arguments (without the program name): reads the
// settings ("Config.ini" in the current folder, or --settings FILE; never
// written), applies the options over them, lists the photos and folders named,
// and saves every listed photo under a new name as the window's run does.
// Progress goes to out (one redrawn line when terminal is true, a line per
// saved file otherwise), skipped paths, failures and usage errors to err.
// Returns kBatchAllSaved, kBatchSomeFailed or kBatchUsageError.
int RunBatchCommand(const QStringList &arguments, QTextStream &out, QTextStream &err, bool terminal);

} // namespace vindrel
