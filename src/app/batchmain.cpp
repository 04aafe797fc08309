// vindrel-batch: the batch job from the command line, without the window.
#include "app/batchcli.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    // The application object turns argv into text and lets the picture
    // readers find their plug-ins; no event loop runs.
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return vindrel::RunBatchCommand(app.arguments().mid(1), out, err, isatty(fileno(stdout)) != 0);
}
