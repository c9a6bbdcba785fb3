#pragma once

// Running the tools tests check our output against (Python's standard
// library, sqlite3, openssl, pdftotext, ...) and the programs they start.

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QtGlobal>

struct ProcessResult
{
    bool started = false;  // false: the program is not installed or would not start
    bool finished = false; // false: it was killed after the time-out
    int exitCode = -1;     // -1 when it crashed
    QByteArray out;
    QByteArray err;

    bool ok() const { return finished && exitCode == 0; }
    // For a failure message: what ran and how it ended.
    QByteArray report() const
    {
        QByteArray text = command.toUtf8();
        if (!started)
            return text + ": did not start: " + err;
        if (!finished)
            return text + ": did not finish in time\n" + err;
        return text + ": exit " + QByteArray::number(exitCode) + "\n" + out.left(2000) + err.left(4000);
    }

    QString command;
};

struct ProcessOptions
{
    QByteArray input; // written to standard input, which is then closed
    QString workingDirectory;
    QMap<QString, QString> environment; // added to the inherited environment
    int timeoutMs = 60000;
};

inline bool toolInstalled(const QString& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

inline ProcessResult runProcess(const QString& program, const QStringList& arguments,
                                const ProcessOptions& options = {})
{
    ProcessResult result;
    result.command = (QStringList{program} + arguments).join(QLatin1Char(' ')).left(300);
    QProcess process;
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    if (!options.environment.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (auto it = options.environment.cbegin(); it != options.environment.cend(); ++it)
            environment.insert(it.key(), it.value());
        process.setProcessEnvironment(environment);
    }
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    result.started = true;
    if (!options.input.isEmpty())
        process.write(options.input);
    process.closeWriteChannel();
    if (!process.waitForFinished(options.timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        result.err = process.readAllStandardError();
        return result;
    }
    result.finished = true;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// The interpreter CMake found; python3 from the PATH for a program built
// without it.
inline QString pythonExecutable()
{
#ifdef VARNOTH_PYTHON
    return QStringLiteral(VARNOTH_PYTHON);
#else
    return QStringLiteral("python3");
#endif
}

// Runs `script` with `arguments` as sys.argv[1:].
inline ProcessResult runPython(const QString& script, const QStringList& arguments = {},
                               const ProcessOptions& options = {})
{
    return runProcess(pythonExecutable(), QStringList{QStringLiteral("-c"), script} + arguments, options);
}

// Runs the script file at `path` with `arguments` as sys.argv[1:].
inline ProcessResult runPythonFile(const QString& path, const QStringList& arguments = {},
                                   const ProcessOptions& options = {})
{
    return runProcess(pythonExecutable(), QStringList{path} + arguments, options);
}

// The standard output of `script` fed `input`, for tests that compare it with
// a text: a failed script warns with what went wrong and answers a text no
// check expects.
inline QByteArray pythonOutput(const QString& script, const QByteArray& input = {}, const QStringList& arguments = {})
{
    const ProcessResult result = runPython(script, arguments, {.input = input});
    if (result.ok())
        return result.out;
    qWarning("%s", result.report().constData());
    return QByteArray("PYTHON-FAILED");
}
