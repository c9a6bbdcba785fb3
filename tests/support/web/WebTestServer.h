#pragma once

#include "support/ReadyServer.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

    // The same questions asked on a plain blocking socket, without running
    // the event loop: the calling thread stays starved of its events
    // meanwhile (what a busy machine does to a program).
    void openGateStarved(const QString& name) { getStarved(QStringLiteral("/_control/open?gate=") + name); }
    // Once each of `count` bodies behind the gate has ended or waits for a
    // client that takes no more (see /_control/flooded).
    QVariantMap floodedStarved(const QString& gate, int count)
    {
        return getStarved(QStringLiteral("/_control/flooded?gate=%1&count=%2").arg(gate).arg(count));
    }

private:
    QVariantMap getStarved(const QString& path)
    {
        const QUrl base(m_server.base());
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return {};
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(base.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QByteArray answer;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const QByteArray request = "GET " + path.toUtf8() + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
            if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
                // HTTP/1.0: the server closes after its answer; a control
                // answer is small, so the loop ends at 64 kB in any case.
                char buffer[4096];
                ssize_t got = 0;
                while (answer.size() < 65536 && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                    answer.append(buffer, got);
            }
        }
        ::close(fd);
        const qsizetype body = answer.indexOf("\r\n\r\n");
        return body < 0 ? QVariantMap() : QJsonDocument::fromJson(answer.mid(body + 4)).object().toVariantMap();
    }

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
