#pragma once

// A system bus and an avahi-daemon of the test's own, for DNS-SD through
// Avahi's compatibility library. Run them only inside a network namespace of
// the test (NetworkNamespace.h): the daemon is allowed on the loopback
// interface alone, IPv4 only, and its bus and files live in the namespace's
// scratch /run, so nothing reaches the host's network or its daemons.

#include "support/NetworkNamespace.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTest>

class AvahiDaemons
{
public:
    static inline const QString HostName = QStringLiteral("varnoth-test");

    AvahiDaemons() = default;
    AvahiDaemons(const AvahiDaemons&) = delete;
    AvahiDaemons& operator=(const AvahiDaemons&) = delete;
    ~AvahiDaemons() { stop(); }

    // Starts both daemons; an empty string when they run, else why not (for
    // QSKIP_MISSING_TOOL_IF(toolMissing(), ...)).
    QString start()
    {
        m_toolMissing = false;
        if (!NetworkNamespace::isInside())
            return NetworkNamespace::skipReason().empty()
                       ? QStringLiteral("the test runs outside a network namespace of its own")
                       : QString::fromStdString(NetworkNamespace::skipReason());
        for (const char* tool : {"avahi-daemon", "dbus-daemon"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool), {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
                    .isEmpty()) {
                m_toolMissing = true;
                return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
            }
        }
        // The namespace's own /run: the places both daemons and Avahi's
        // client library look by default.
        const QString run = QStringLiteral("/run/varnoth-test");
        if (!QDir().mkpath(run) || !QDir().mkpath(QStringLiteral("/run/dbus")))
            return QStringLiteral("cannot make folders in the scratch /run");
        const QString socket = QStringLiteral("/run/dbus/system_bus_socket");
        QFile dbusConfig(run + QStringLiteral("/dbus.conf"));
        if (!dbusConfig.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the bus configuration");
        dbusConfig.write(
            QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)")
                .arg(socket)
                .toUtf8());
        dbusConfig.close();
        QFile avahiConfig(run + QStringLiteral("/avahi.conf"));
        if (!avahiConfig.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the daemon's configuration");
        avahiConfig.write("[server]\nhost-name=" + HostName.toUtf8()
                          + "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
                            "enable-dbus=yes\n[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\n"
                            "publish-workstation=no\npublish-addresses=yes\n");
        avahiConfig.close();

        m_dbus.setProcessChannelMode(QProcess::MergedChannels);
        m_dbus.start(QStringLiteral("dbus-daemon"),
                     {"--config-file=" + dbusConfig.fileName(), "--nofork", "--nopidfile"});
        if (!m_dbus.waitForStarted(5000) || !QTest::qWaitFor([&] { return QFile::exists(socket); }, 10000))
            return QStringLiteral("dbus-daemon did not start: ") + QString::fromUtf8(m_dbus.readAll());
        const QByteArray address = "unix:path=" + socket.toUtf8();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
        qputenv("AVAHI_COMPAT_NOWARN", "1");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        m_avahi.setProcessEnvironment(environment);
        m_avahi.setProcessChannelMode(QProcess::MergedChannels);
        // In the foreground, as our child: the test stops exactly the daemon
        // it started.
        m_avahi.start(QStringLiteral("avahi-daemon"),
                      {"--no-drop-root", "--no-chroot", "--no-rlimits", "-f", avahiConfig.fileName()});
        QByteArray log;
        const bool started = QTest::qWaitFor(
            [&] {
                log += m_avahi.readAll();
                return log.contains("Server startup complete") || m_avahi.state() == QProcess::NotRunning;
            },
            15000);
        if (!started || !log.contains("Server startup complete"))
            return QStringLiteral("avahi-daemon did not start: ") + QString::fromUtf8(log.right(400));
        return {};
    }

    // Whether the last start() failed for want of a daemon's program.
    bool toolMissing() const { return m_toolMissing; }
    bool isRunning() const { return m_avahi.state() == QProcess::Running; }

    void stop()
    {
        for (QProcess* daemon : {&m_avahi, &m_dbus}) {
            if (daemon->state() != QProcess::NotRunning) {
                daemon->terminate();
                if (!daemon->waitForFinished(5000)) {
                    daemon->kill();
                    daemon->waitForFinished(2000);
                }
            }
        }
    }

private:
    QProcess m_dbus;
    QProcess m_avahi;
    bool m_toolMissing = false;
};
