// The command line of trilvan-analyse: options, the tables on stdout, messages on stderr.
#pragma once

#include <QStringList>
#include <QTextStream>

namespace cli {

enum ExitCode {
    kExitOk = 0,
    kExitFileError = 1,   // a file that cannot be read, converted or written
    kExitUsageError = 2,  // the call itself is wrong
};

// Recordings shorter than this get no progress bar.
constexpr int kProgressMinSeconds = 60;

// Runs trilvan-analyse with `arguments` (the program's name first). Tables go to `out`,
// messages to `err`; `errIsTerminal` allows the progress bar. Without --dezimalzeichen the
// decimal separator is left as it is (the program sets it from the locale first).
int runAnalyse(const QStringList& arguments, QTextStream& out, QTextStream& err, bool errIsTerminal);

// The German help text that --help prints.
QString helpText();

}  // namespace cli
