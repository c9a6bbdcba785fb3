#pragma once

#include "support/ReadyServer.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

// The fake DravikSync server of tests/support/draviksync, started on
// 127.0.0.1; it exits with its standard input, so also with a crashed test.
class DravikTestServer
{
public:
    bool start(const QStringList& extra = {})
    {
        return m_server.start(qEnvironmentVariable("DRAVIKSYNC_SERVER"), extra);
    }
    const QString& base() const { return m_server.base(); }
    QString url(const QString& path) const { return m_server.base() + path; }

    // A request outside the code under test (control endpoint, sign-up), in
    // JSON written and read by Qt, not by the JSON coding under test.
    QVariantMap control(const QByteArray& method, const QString& path, const QVariantMap& body = {})
    {
        QNetworkAccessManager manager;
        QNetworkRequest request{QUrl(m_server.base() + path)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        const QByteArray json = body.isEmpty()
                                    ? QByteArray()
                                    : QJsonDocument(QJsonObject::fromVariantMap(body)).toJson(QJsonDocument::Compact);
        QNetworkReply* reply = manager.sendCustomRequest(request, method, json);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray answer = reply->readAll();
        delete reply;
        return QJsonDocument::fromJson(answer).object().toVariantMap();
    }

    void signUp(const QString& email, const QString& password)
    {
        control("POST", QStringLiteral("/users.json"),
                {{"user", QVariantMap{{"email", email}, {"password", password}, {"password_confirmation", password}}}});
    }

    // How many requests a hold rule keeps waiting at the server until the
    // test releases them ("/_control/release").
    qsizetype heldRequests() { return control("GET", QStringLiteral("/_control/held")).value("held").toList().size(); }

    // "METHOD path" of every request the server saw since the last reset.
    QStringList requestLines()
    {
        QStringList lines;
        for (const QVariant& request :
             control("GET", QStringLiteral("/_control/requests")).value("requests").toList()) {
            const QVariantMap r = request.toMap();
            lines << r.value("method").toString() + ' ' + r.value("path").toString().section('?', 0, 0);
        }
        return lines;
    }

private:
    ReadyServer m_server;
};
