/*
 * Stands in for a desktop's shortcut service on a test bus, keeping one session and its bindings
 * in memory. D-Bus calls arrive in one handler, which first returns a request path and then emits
 * the outcome as a signal on that path. Binding fills a map from which listings and change signals
 * are built, and closing the session empties it. The test calls start() once the bus is up, lets
 * the program create a session and bind, and only then plays the user. Calls are delivered through
 * Qt's event loop, so the test must keep it running while it waits.
 */
#pragma once

// A desktop's global shortcuts portal (org.freedesktop.portal.GlobalShortcuts
// of the XDG desktop portal, version 2), as its published interface
// describes it: sessions made with CreateSession, shortcuts bound with
// BindShortcuts and listed with ListShortcuts, every answer a Response
// signal on the request object named by the caller's handle_token; the
// test presses a shortcut (Activated) or changes its trigger in the
// "desktop's settings" (ShortcutsChanged). It serves on its own connection
// to a test's bus, so the program under test talks to it as to a desktop.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace fakeportal {

// One element of the a(sa{sv}) arrays that carry shortcuts in both directions: the id, then its
// properties.
struct ShortcutEntry
{
    QString id;
    QVariantMap properties;
};

} // namespace fakeportal

Q_DECLARE_METATYPE(fakeportal::ShortcutEntry)

inline QDBusArgument& operator<<(QDBusArgument& argument, const fakeportal::ShortcutEntry& entry)
{
    // The structure markers make the id and the map one (sa{sv}) value; without them they would go
    // out as two separate arguments.
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, fakeportal::ShortcutEntry& entry)
{
    // Reads the fields in the order they were written; the two operators must change together.
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

class FakeGlobalShortcutsPortal : public QDBusVirtualObject
{
public:
    static inline const QString Service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString Path = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString Interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

    // The trigger starts equal to the preferred one and can then differ: after a bind with
    // "CTRL+a" and changeTrigger() to "CTRL+b", preferredTrigger is still "CTRL+a" and trigger is
    // "CTRL+b".
    struct Bound
    {
        QString description;
        QString preferredTrigger;
        QString trigger; // what the desktop reports
    };

    // Serves on a connection of its own to the bus at `address`.
    explicit FakeGlobalShortcutsPortal(const QString& address)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("fake-portal-%1").arg(quintptr(this))))
    {
        // QtDBus can marshal a custom type inside a QVariant only once it is registered, and the
        // list needs its own registration besides its element.
        qDBusRegisterMetaType<fakeportal::ShortcutEntry>();
        qDBusRegisterMetaType<QList<fakeportal::ShortcutEntry>>();
    }
    ~FakeGlobalShortcutsPortal() override
    {
        m_bus.unregisterObject(Path, QDBusConnection::UnregisterTree);
        m_bus.unregisterService(Service);
        QDBusConnection::disconnectFromBus(m_bus.name());
    }

    // The object is registered before the name, so a client that sees the name appear already
    // finds the object behind it. SubPath also routes calls on child paths here, which Close needs
    // because it is addressed to the session's path. False when the bus cannot be reached or the
    // name cannot be acquired.
    bool start()
    {
        return m_bus.isConnected() && m_bus.registerVirtualObject(Path, this, QDBusConnection::SubPath)
               && m_bus.registerService(Service);
    }

    // What the caller's session has bound, by id (the last session's).
    const QMap<QString, Bound>& bound() const { return m_bound; }
    QString session() const { return m_session; }
    int sessionsCreated() const { return m_sessionsCreated; }
    int sessionsClosed() const { return m_sessionsClosed; }
    int bindCalls() const { return m_bindCalls; }

    // The user presses the shortcut.
    void activate(const QString& id, const QVariantMap& options = {})
    {
        // One press sends both signals, Activated first, with the same arguments. It needs an open
        // session, since an empty string is no valid object path. The id is not checked against
        // the bound ones.
        for (const QString& member : {QStringLiteral("Activated"), QStringLiteral("Deactivated")}) {
            QDBusMessage signal = QDBusMessage::createSignal(Path, Interface, member);
            signal << QVariant::fromValue(QDBusObjectPath(m_session)) << id << QVariant::fromValue(quint64(1234))
                   << options;
            m_bus.send(signal);
        }
    }

    // The user gives the shortcut another trigger in the desktop's settings.
    void changeTrigger(const QString& id, const QString& trigger)
    {
        // An id that is not bound yet gets a new entry here. The signal then carries the whole
        // list, not only the changed shortcut.
        m_bound[id].trigger = trigger;
        QDBusMessage signal = QDBusMessage::createSignal(Path, Interface, QStringLiteral("ShortcutsChanged"));
        signal << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariant::fromValue(entries());
        m_bus.send(signal);
    }

    QString introspect(const QString&) const override
    {
        // The inputs declared here match the argument counts handleMessage() checks: one for
        // CreateSession, four for BindShortcuts, two for ListShortcuts.
        return QStringLiteral(
            "<interface name=\"org.freedesktop.portal.GlobalShortcuts\">"
            "<method name=\"CreateSession\"><arg type=\"a{sv}\" direction=\"in\"/>"
            "<arg type=\"o\" direction=\"out\"/></method>"
            "<method name=\"BindShortcuts\"><arg type=\"o\" direction=\"in\"/><arg type=\"a(sa{sv})\" "
            "direction=\"in\"/>"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/><arg type=\"o\" "
            "direction=\"out\"/>"
            "</method>"
            "<method name=\"ListShortcuts\"><arg type=\"o\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/>"
            "<arg type=\"o\" direction=\"out\"/></method>"
            "<property name=\"version\" type=\"u\" access=\"read\"/></interface>");
    }

    // Returning false leaves the message to QtDBus, which answers the caller with an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        const QList<QVariant> arguments = message.arguments();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")
            && arguments.value(0).toString() == Interface && arguments.value(1).toString() == QLatin1String("version"))
            return reply(connection, message, {QVariant::fromValue(QDBusVariant(quint32(2)))});
        if (message.interface() == QLatin1String("org.freedesktop.portal.Session")
            && member == QLatin1String("Close")) {
            // Closing any other path is answered too but changes nothing, so the count rises only
            // for the session that was open.
            if (message.path() == m_session) {
                ++m_sessionsClosed;
                m_session.clear();
                m_bound.clear();
            }
            return reply(connection, message, {});
        }
        if (message.interface() != Interface || message.path() != Path)
            return false;
        const QString sender = senderElement(message.service());
        if (member == QLatin1String("CreateSession") && arguments.size() == 1) {
            const QVariantMap options = qdbus_cast<QVariantMap>(arguments.at(0));
            const QString request = requestPath(sender, options.value(QStringLiteral("handle_token")).toString());
            // The reply goes out before the Response signal, so the caller knows the request path
            // by the time the outcome arrives on it.
            reply(connection, message, {QVariant::fromValue(QDBusObjectPath(request))});
            // Only one session at a time: a second one is refused with code 2 and no results until
            // the first is closed.
            if (!m_session.isEmpty())
                return respond(request, 2, {});
            m_session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                            .arg(sender, options.value(QStringLiteral("session_handle_token")).toString());
            ++m_sessionsCreated;
            return respond(request, 0, {{QStringLiteral("session_handle"), m_session}});
        }
        if (member == QLatin1String("BindShortcuts") && arguments.size() == 4) {
            // Counted before the session is checked, so refused calls count as well.
            ++m_bindCalls;
            const QVariantMap options = qdbus_cast<QVariantMap>(arguments.at(3));
            const QString request = requestPath(sender, options.value(QStringLiteral("handle_token")).toString());
            reply(connection, message, {QVariant::fromValue(QDBusObjectPath(request))});
            // The empty check matters when no session is open: an argument that holds no object
            // path yields an empty path, which would equal the empty m_session.
            if (arguments.at(0).value<QDBusObjectPath>().path() != m_session || m_session.isEmpty())
                return respond(request, 2, {});
            QList<fakeportal::ShortcutEntry> shortcuts;
            arguments.at(1).value<QDBusArgument>() >> shortcuts;
            // Each bind replaces the earlier set instead of adding to it; if an id comes twice,
            // the last entry wins.
            m_bound.clear();
            for (const fakeportal::ShortcutEntry& entry : shortcuts) {
                const QString preferred = entry.properties.value(QStringLiteral("preferred_trigger")).toString();
                m_bound.insert(
                    entry.id, {entry.properties.value(QStringLiteral("description")).toString(), preferred, preferred});
            }
            return respond(request, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(entries())}});
        }
        if (member == QLatin1String("ListShortcuts") && arguments.size() == 2) {
            const QVariantMap options = qdbus_cast<QVariantMap>(arguments.at(1));
            const QString request = requestPath(sender, options.value(QStringLiteral("handle_token")).toString());
            reply(connection, message, {QVariant::fromValue(QDBusObjectPath(request))});
            return respond(request, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(entries())}});
        }
        return false;
    }

private:
    static QString senderElement(QString sender)
    {
        // Turns a unique bus name into a path element: ":1.42" loses its colon and becomes "1_42",
        // as object paths allow neither colons nor dots.
        sender.remove(0, 1);
        return sender.replace(u'.', u'_');
    }

    static QString requestPath(const QString& sender, const QString& token)
    {
        // Caller and token together make the path, so a client can work it out and subscribe
        // before it calls: ":1.42" with token "t1" gives ".../request/1_42/t1".
        return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    }

    QList<fakeportal::ShortcutEntry> entries() const
    {
        QList<fakeportal::ShortcutEntry> list;
        // The map keeps its keys sorted, so entries come out by id, not in the order they were
        // bound.
        for (auto it = m_bound.cbegin(); it != m_bound.cend(); ++it)
            list.append({it.key(),
                         {{QStringLiteral("description"), it->description},
                          {QStringLiteral("trigger_description"), it->trigger}}});
        return list;
    }

    bool reply(const QDBusConnection& connection, const QDBusMessage& message, const QList<QVariant>& values)
    {
        QDBusMessage answer = message.createReply(values);
        return QDBusConnection(connection).send(answer);
    }

    bool respond(const QString& request, quint32 response, const QVariantMap& results)
    {
        // The signal's path is the request, not the portal's own object, so a caller can tell the
        // outcomes of its requests apart.
        QDBusMessage signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << response << results;
        return m_bus.send(signal);
    }

    QDBusConnection m_bus;
    QString m_session;
    QMap<QString, Bound> m_bound;
    int m_sessionsCreated = 0;
    int m_sessionsClosed = 0;
    int m_bindCalls = 0;
};
