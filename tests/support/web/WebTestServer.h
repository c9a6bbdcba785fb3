#pragma once

#include "support/ReadyServer.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

// The test web site of tests/support/web, started on 127.0.0.1; it exits
// with its standard input, so also with a crashed test.
class WebTestServer
{
public:
    static QString script() { return QStringLiteral(VARNOTH_SOURCE_DIR "/tests/support/web/server.py"); }

    // `arguments` as server.py takes them (--tls CERT KEY for https).
    bool start(const QStringList& arguments = {}) { return m_server.start(script(), arguments); }
    QString url(const QString& path) const { return m_server.base() + path; }

    // How often each path was asked for since the last reset.
    QVariantMap counts() { return get(QStringLiteral("/_control/counts")); }
    int count(const QString& path) { return counts().value(path).toInt(); }
    void reset() { get(QStringLiteral("/_control/reset")); }
    // Lets /gate.bin?gate=NAME answer (see /gated.html).
    void openGate(const QString& name) { get(QStringLiteral("/_control/open?gate=") + name); }

private:
    QVariantMap get(const QString& path)
    {
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(m_server.base() + path)));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray answer = reply->readAll();
        delete reply;
        return QJsonDocument::fromJson(answer).object().toVariantMap();
    }

    ReadyServer m_server;
};
