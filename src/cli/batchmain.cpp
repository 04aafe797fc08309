// vindrel-batch: the batch job from the command line, without the window.
#include "cli/batchcli.h"
#include "pipeline/outputfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    // Taken from argv's bytes before Qt sees them: Qt's own conversion loses
    // the bytes of names that are not UTF-8.
    const QStringList arguments = vindrel::batchArguments(argc, argv);
    // The application object lets the picture readers find their plug-ins; no
    // event loop runs.
    QCoreApplication app(argc, argv);
    vindrel::installTemporaryFileCleanup();
    QTextStream out(stdout);
    QTextStream err(stderr);
    QFile in;
    in.open(stdin, QIODevice::ReadOnly);
    const vindrel::BatchConsole console{out, err, &in, isatty(STDOUT_FILENO) != 0, isatty(STDERR_FILENO) != 0};
    return vindrel::runBatchCommand(arguments, console);
}
