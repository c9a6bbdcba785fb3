#pragma once

// The pretend application (instance_probe.cpp) as a serving copy, and its
// later starts.

#include "support/ExternalProcess.h"
#include "support/WaitFor.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <optional>

class ProbeServer
{
public:
    ProbeServer() = default;
    ProbeServer(const ProbeServer&) = delete;
    ProbeServer& operator=(const ProbeServer&) = delete;
    ~ProbeServer() { stop(); }

    // Starts a copy that serves `dataFolder` and waits for its READY line.
    bool start(const QString& dataFolder, const QMap<QString, QString>& environment = {})
    {
        QProcessEnvironment processEnvironment = QProcessEnvironment::systemEnvironment();
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            processEnvironment.insert(it.key(), it.value());
        m_process.setProcessEnvironment(processEnvironment);
        m_process.start(QStringLiteral(INSTANCE_PROBE), {dataFolder});
        if (!m_process.waitForStarted(10000))
            return false;
        const QByteArray line = nextLine();
        m_socketPath = line.startsWith("READY ") ? QString::fromUtf8(line.mid(6)) : QString();
        if (m_socketPath.isEmpty())
            qWarning("the probe did not serve: %s %s", line.constData(), errors().constData());
        return !m_socketPath.isEmpty();
    }

    // Its standard input closes: it ends as a copy quits.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    // The next line of its standard output, empty after the time-out.
    QByteArray nextLine(int timeoutMs = 10000)
    {
        waitFor([&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }, timeoutMs);
        return m_process.canReadLine() ? m_process.readLine().trimmed() : QByteArray();
    }

    // The next request it received, as {args, token, cwd}.
    std::optional<QJsonObject> nextRequest(int timeoutMs = 10000)
    {
        const QByteArray line = nextLine(timeoutMs);
        if (!line.startsWith("REQUEST "))
            return std::nullopt;
        return QJsonDocument::fromJson(line.mid(8)).object();
    }

    // Everything it wrote on standard error so far.
    QByteArray errors()
    {
        m_errors += m_process.readAllStandardError();
        return m_errors;
    }
    // Waits until its standard error holds `text`.
    bool waitForError(const QByteArray& text, int timeoutMs = 10000)
    {
        return waitFor([&] { return errors().contains(text); }, timeoutMs);
    }

    QProcess& process() { return m_process; }
    const QString& socketPath() const { return m_socketPath; }

private:
    QProcess m_process;
    QString m_socketPath;
    QByteArray m_errors;
};

// A later start with `arguments`, run to its end.
inline ProcessResult runStart(const QString& dataFolder, const QStringList& arguments, ProcessOptions options = {})
{
    options.timeoutMs = 30000;
    return runProcess(QStringLiteral(INSTANCE_PROBE), QStringList{dataFolder} + arguments, options);
}
