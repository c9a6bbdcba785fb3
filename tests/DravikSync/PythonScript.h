#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

// Runs a Python script (the interpreter CMake found) with `input` on its
// standard input and answers its standard output; a failing script fails the
// calling test with its standard error.
inline QByteArray runPython(const QString& script, const QByteArray& input = {}, const QStringList& arguments = {})
{
    QString python = qEnvironmentVariable("VARNOTH_TEST_PYTHON");
    if (python.isEmpty())
        python = QStringLiteral("python3");
    QProcess process;
    process.start(python, QStringList{QStringLiteral("-c"), script} + arguments);
    if (!process.waitForStarted(10000)) {
        qWarning("python did not start");
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("python failed: %s", process.readAllStandardError().constData());
        process.kill();
        process.waitForFinished(1000);
        return QByteArray("PYTHON-FAILED");
    }
    return process.readAllStandardOutput();
}
