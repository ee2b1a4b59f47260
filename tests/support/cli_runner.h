// Runs imprimo-cli from a test. IMPRIMO_CLI is the binary's path, set by
// the build.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs the binary to its end or a time limit, feeding it optional input, and gathers exit state
// and both output streams.
struct CliResult {
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};

inline CliResult RunCli(const QStringList& args, const QByteArray& input = QByteArray(),
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(IMPRIMO_CLI), args);
    CliResult result;
    // A failed start returns the defaults: exitCode -1, crashed false, no output.
    if (!process.waitForStarted(10000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    // Closes once pending input is written, so a child reading stdin to its end does not wait
    // forever.
    process.closeWriteChannel();
    process.waitForFinished(300000);
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}
