// Entry of trilvan-analyse: the locale's decimal separator, then the command line.
#include "cli/command.h"
#include "common/numfmt.h"

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

// Wraps the process's stdout and stderr in text streams and passes them with the arguments to
// runAnalyse, whose result becomes the exit status.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("trilvan-analyse"));
    common::initDecimalSeparatorFromLocale();

    QFile outFile;
    QFile errFile;
    if (!outFile.open(STDOUT_FILENO, QIODevice::WriteOnly) || !errFile.open(STDERR_FILENO, QIODevice::WriteOnly))
        return cli::kExitFileError;
    // Declared after the files, so both streams are destroyed first and flush while the files
    // still exist.
    QTextStream out(&outFile);
    QTextStream err(&errFile);
    return cli::runAnalyse(QCoreApplication::arguments(), out, err, ::isatty(STDERR_FILENO) == 1);
}
