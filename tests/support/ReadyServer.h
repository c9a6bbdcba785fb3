#pragma once

#include "support/ExternalProcess.h"

#include <QProcess>
#include <QString>
#include <QStringList>

// A test server written in Python that prints "READY <base URL>" as its first
// line and exits when its standard input closes (--stdin-watch), so that it
// goes away with the test that started it, even after a crash.
class ReadyServer
{
public:
    ReadyServer() = default;
    ReadyServer(const ReadyServer&) = delete;
    ReadyServer& operator=(const ReadyServer&) = delete;

    bool start(const QString& script, const QStringList& arguments = {})
    {
        m_process.start(pythonExecutable(), QStringList{script, QStringLiteral("--stdin-watch")} + arguments);
        if (!m_process.waitForStarted(10000))
            return false;
        for (int i = 0; i < 100 && !m_process.canReadLine(); ++i)
            m_process.waitForReadyRead(200);
        const QByteArray line = m_process.readLine().trimmed();
        m_base = line.startsWith("READY ") ? QString::fromUtf8(line.mid(6)) : QString();
        return !m_base.isEmpty();
    }

    ~ReadyServer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    // The base URL the server printed, without a trailing "/".
    const QString& base() const { return m_base; }

private:
    QProcess m_process;
    QString m_base;
};
