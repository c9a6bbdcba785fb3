#pragma once

// A D-Bus daemon of the test's own, standing in for the system or session
// bus: anyone may own any name and talk to anyone, as a test's fake services
// need. It stops with the object.

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

class PrivateBus
{
public:
    PrivateBus() = default;
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus() { stop(); }

    static bool isAvailable() { return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty(); }

    // Starts the daemon with its socket and configuration in `folder`; the
    // bus's address, or an empty string when it did not start. Only the
    // daemon's own user may connect, unless `anyUser` (then `folder` must be
    // open to the others too).
    QString start(const QString& folder, bool anyUser = false)
    {
        const QString config = folder + QStringLiteral("/bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
                                  "<allow receive_sender=\"*\"/>%2</policy></busconfig>\n")
                       .arg(folder, anyUser ? QStringLiteral("<allow user=\"*\"/>") : QString())
                       .toUtf8());
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                       QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!m_daemon.waitForStarted(10000))
            return {};
        for (int i = 0; i < 100 && !m_daemon.canReadLine(); ++i)
            m_daemon.waitForReadyRead(100);
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        return m_address;
    }

    const QString& address() const { return m_address; }

    void stop()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(5000);
        }
    }

private:
    QProcess m_daemon;
    QString m_address;
};
