// What tests read from tests/platform/scripting/bus/bus_client.py, the
// dbus-python client that calls the scripting bus as a script would: it takes
// one call a line and prints one JSON answer a line.
#pragma once

#include "ExternalProcess.h"
#include "WaitFor.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <memory>

// One answer: the call's index, and its value or its error's name and message.
struct BusReply
{
    int index = -1;
    bool ok = false;
    QString value;
    QString name;
    QString message;
};

// A line of the client's input: the method, its D-Bus signature and a
// Python tuple of its arguments.
inline QString callLine(const QString& method, const QString& signature, const QString& arguments)
{
    return method + QLatin1Char('\t') + signature + QLatin1Char('\t') + arguments;
}

inline QList<BusReply> parseReplies(const QByteArray& output)
{
    QList<BusReply> replies;
    for (const QByteArray& line : output.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        replies.append({object.value(u"index").toInt(-1), object.value(u"ok").toBool(),
                        object.value(u"value").toString(), object.value(u"name").toString(),
                        object.value(u"message").toString()});
    }
    return replies;
}

inline QString describe(const BusReply& reply)
{
    return reply.ok ? QStringLiteral("answered %1").arg(reply.value)
                    : QStringLiteral("failed %1: %2").arg(reply.name, reply.message);
}

// A Python that has dbus-python and GLib: Debian's python3-dbus serves
// Debian's interpreter, which need not be the one CMake found. Empty when
// there is none.
inline QString pythonWithDBus()
{
    for (const QString& python : {pythonExecutable(), QStringLiteral("/usr/bin/python3")})
        if (runProcess(python, {QStringLiteral("-c"), QStringLiteral("import dbus, dbus.mainloop.glib")}).ok())
            return python;
    return {};
}

// Starts the client (`python` running `client`) on the calls, against the name
// `busName` on the bus at `address`; with `asynchronous` it sends them all
// before reading any answer. The test's event loop must run while the client
// waits, or a bus in the test's own process could not answer.
inline std::unique_ptr<QProcess> startBusClient(const QString& python, const QString& client, const QString& address,
                                                const QString& busName, const QStringList& lines,
                                                bool asynchronous = false)
{
    auto process = std::make_unique<QProcess>();
    QStringList arguments{client, address, busName};
    if (asynchronous)
        arguments.append(QStringLiteral("--async"));
    process->start(python, arguments);
    process->write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    process->closeWriteChannel();
    return process;
}

// The client's answers once it has ended (killed after `timeoutMs`, a guard
// against hanging); a client that failed is reported with what it printed.
inline QList<BusReply> finishBusClient(QProcess& process, int timeoutMs)
{
    if (!waitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    const QByteArray errors = process.readAllStandardError();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qWarning("client failed: %s", errors.constData());
    return parseReplies(process.readAllStandardOutput());
}
