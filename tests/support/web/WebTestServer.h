#pragma once

#include "support/ExternalProcess.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTimer>

// The test web site of tests/support/web, started on 127.0.0.1; it exits
// with its standard input, so also with a crashed test.
class WebTestServer
{
public:
    static QString script() { return QStringLiteral(VARNOTH_SOURCE_DIR "/tests/support/web/server.py"); }

    // `arguments` as server.py takes them (--tls CERT KEY for https).
    bool start(const QStringList& arguments = {})
    {
        m_process.start(pythonExecutable(), QStringList{script(), QStringLiteral("--stdin-watch")} + arguments);
        if (!m_process.waitForStarted(10000))
            return false;
        for (int i = 0; i < 100 && !m_process.canReadLine(); ++i)
            m_process.waitForReadyRead(200);
        const QByteArray line = m_process.readLine().trimmed();
        m_base = line.startsWith("READY ") ? QString::fromUtf8(line.mid(6)) : QString();
        return !m_base.isEmpty();
    }
    ~WebTestServer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    QString url(const QString& path) const { return m_base + path; }

    // How often each path was asked for since the last reset.
    QVariantMap counts() { return get(QStringLiteral("/_control/counts")); }
    int count(const QString& path) { return counts().value(path).toInt(); }
    void reset() { get(QStringLiteral("/_control/reset")); }

private:
    QVariantMap get(const QString& path)
    {
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(m_base + path)));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray answer = reply->readAll();
        delete reply;
        return QJsonDocument::fromJson(answer).object().toVariantMap();
    }

    QProcess m_process;
    QString m_base;
};
