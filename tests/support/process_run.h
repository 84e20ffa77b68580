// Runs a program to its end and keeps what it said, for the tests of the
// command-line tools (rh_poll, the simulator program).
//
//     const ProcessResult r = runProcess(QStringLiteral(RH_POLL_PATH), {"--count", "1"}, 20000);
//     QCOMPARE(r.exitCode, 0);
#pragma once

#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

struct ProcessResult
{
    int exitCode = -1;  // -1 as well when it did not end in time
    QStringList out;    // standard output, line by line, empty lines left out
    QString err;
};

// A program that has not ended after A_TimeoutMs is killed by its own
// handle; what it wrote until then is kept for the failure message.
inline ProcessResult runProcess(const QString &A_Program, const QStringList &A_Args, int A_TimeoutMs,
                                const QString &A_WorkingDirectory = QString())
{
    QProcess p;
    if (!A_WorkingDirectory.isEmpty())
        p.setWorkingDirectory(A_WorkingDirectory);
    p.start(A_Program, A_Args);
    ProcessResult r;
    const bool ended = p.waitForFinished(A_TimeoutMs);
    if (!ended) {
        p.kill();
        p.waitForFinished();
    }
    if (ended && p.exitStatus() == QProcess::NormalExit)
        r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
