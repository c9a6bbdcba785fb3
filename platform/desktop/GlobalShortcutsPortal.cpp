/*
 * Binds the program's shortcuts through the desktop portal by asynchronous D-Bus calls and passes
 * key presses on as activated(). bindShortcuts() stores the list and leads to CreateSession; its
 * answer reaches handleResponse(), which calls sendBind(), and the answer to that fills m_triggers
 * by way of takeShortcuts(). One request is in flight at a time: m_step says which kind and
 * m_pendingRequest on which path its answer is due. A list that comes meanwhile waits in
 * m_shortcuts with m_bindPending set. Signals count only while they name the session held in
 * m_session.
 */
#include "platform/desktop/GlobalShortcutsPortal.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLoggingCategory>

#include <algorithm>
#include <utility>

namespace shortcutsportal {

Q_LOGGING_CATEGORY(lcPortal, "varnoth.desktop.portal")

// One element of the portal's a(sa{sv}) shortcut lists.
struct Entry
{
    QString id;
    QVariantMap properties;
};

// Far above the four we bind; a list longer than this is not read.
constexpr int MostShortcuts = 64;
// In QString characters. A session path or shortcut id beyond this is refused, while trigger
// descriptions and activation tokens are cut to it.
constexpr int LongestText = 1024;

const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString SessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString SessionPathPrefix = QStringLiteral("/org/freedesktop/portal/desktop/session/");

} // namespace shortcutsportal

Q_DECLARE_METATYPE(shortcutsportal::Entry)

QDBusArgument& operator<<(QDBusArgument& argument, const shortcutsportal::Entry& entry)
{
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

// Must read the fields in the order operator<< writes them, since D-Bus structures carry no field
// names.
const QDBusArgument& operator>>(const QDBusArgument& argument, shortcutsportal::Entry& entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

namespace desktop {

using namespace shortcutsportal;

GlobalShortcutsPortal::GlobalShortcutsPortal(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(bus)
{
    // Both the element and the list need registering before sendBind() can put a QList<Entry> into
    // a message.
    qDBusRegisterMetaType<Entry>();
    qDBusRegisterMetaType<QList<Entry>>();
    // The slots take the whole QDBusMessage, so they must check the number and types of the
    // arguments themselves.
    m_bus.connect(ServiceName, ObjectPath, Interface, QStringLiteral("Activated"), this,
                  SLOT(handleActivated(QDBusMessage)));
    m_bus.connect(ServiceName, ObjectPath, Interface, QStringLiteral("ShortcutsChanged"), this,
                  SLOT(handleShortcutsChanged(QDBusMessage)));
}

GlobalShortcutsPortal::~GlobalShortcutsPortal()
{
    closeSession();
}

// The order of the modifiers is fixed, whatever the caller's key order: alt and logo with "F5"
// give "ALT+LOGO+F5". The key name is appended unchecked, so an empty one would leave a trailing
// plus sign.
QString GlobalShortcutsPortal::triggerString(bool control, bool alt, bool shift, bool logo, const QString& keysymName)
{
    QStringList parts;
    if (control)
        parts << QStringLiteral("CTRL");
    if (alt)
        parts << QStringLiteral("ALT");
    if (shift)
        parts << QStringLiteral("SHIFT");
    if (logo)
        parts << QStringLiteral("LOGO");
    parts << keysymName;
    return parts.join(u'+');
}

// Blocks the calling thread until the answer or the timeout; probe() asks the same without
// waiting. An error reply, a timeout or a value that is no number all end as false, because
// toUInt() then gives 0.
bool GlobalShortcutsPortal::isOffered(QDBusConnection bus, int timeoutMs)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        ServiceName, ObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << Interface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, timeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
           && reply.arguments().first().value<QDBusVariant>().variant().toUInt() >= 1;
}

void GlobalShortcutsPortal::probe()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        ServiceName, ObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << Interface << QStringLiteral("version");
    // The watcher is a child of this object and the object is also the connection's context, so
    // the lambda cannot run after destruction.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // A reply of another type than a variant also counts as an error here, so value() is read
        // only from a fitting one.
        m_available = !reply.isError() && reply.value().variant().toUInt() >= 1;
        // Set before the signal, so a slot that calls isAvailabilityKnown() already sees true.
        m_availabilityKnown = true;
        if (reply.isError())
            qCDebug(lcPortal) << "No global shortcuts portal:" << reply.error().message();
        Q_EMIT availabilityKnown(m_available);
    });
}

// The counter rises with each call, so one object never repeats a token. In process 4242 the first
// session takes varnoth4242_1 for its request and varnoth4242_2 for the session, and the bind
// after it varnoth4242_3.
QString GlobalShortcutsPortal::newToken()
{
    return QStringLiteral("varnoth%1_%2").arg(QCoreApplication::applicationPid()).arg(++m_tokenCounter);
}

// Works out where the portal will put the request object, from our unique bus name and the token.
// The name :1.42 with token varnoth4242_1 gives a path ending in request/1_42/varnoth4242_1. The
// colon and dots have to go because an object path element allows only letters, digits and
// underscores.
QString GlobalShortcutsPortal::requestPath(const QString& token) const
{
    QString sender = m_bus.baseService();
    if (sender.startsWith(u':'))
        sender.remove(0, 1);
    sender.replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

// Call only while m_step is None: the pending path and step are overwritten without a look at what
// they held. The token must be the one inside the arguments as handle_token, or the path listened
// on would not match the request.
void GlobalShortcutsPortal::startRequest(const QString& method, const QList<QVariant>& arguments, const QString& token,
                                         Step step)
{
    // Listen before asking: the portal may answer before its reply arrives.
    m_pendingRequest = requestPath(token);
    m_step = step;
    m_bus.connect(ServiceName, m_pendingRequest, RequestInterface, QStringLiteral("Response"), this,
                  SLOT(handleResponse(QDBusMessage)));
    QDBusMessage call = QDBusMessage::createMethodCall(ServiceName, ObjectPath, Interface, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // Kept by value, because m_pendingRequest may be empty or belong to a later request by the
    // time the method's reply comes.
    const QString expected = m_pendingRequest;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, expected](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *done;
        // The Response signal has already been handled, so this reply has nothing left to settle;
        // going on would disturb the request that followed.
        if (m_pendingRequest != expected)
            return;
        if (reply.isError()) {
            qCWarning(lcPortal) << "The global shortcuts portal refused:" << reply.error().message();
            m_bus.disconnect(ServiceName, expected, RequestInterface, QStringLiteral("Response"), this,
                             SLOT(handleResponse(QDBusMessage)));
            // No Response follows a refused call. The step has to return to None here, or later
            // calls of bindShortcuts() would only mark themselves pending.
            m_pendingRequest.clear();
            m_step = Step::None;
            return;
        }
        // An older portal may choose its own request path.
        const QString actual = reply.value().path();
        if (actual != expected) {
            m_bus.disconnect(ServiceName, expected, RequestInterface, QStringLiteral("Response"), this,
                             SLOT(handleResponse(QDBusMessage)));
            m_pendingRequest = actual;
            m_bus.connect(ServiceName, actual, RequestInterface, QStringLiteral("Response"), this,
                          SLOT(handleResponse(QDBusMessage)));
        }
    });
}

void GlobalShortcutsPortal::bindShortcuts(const QList<Shortcut>& shortcuts)
{
    m_shortcuts = shortcuts;
    // The list is already replaced above. While a session is being created, sendBind() will pick
    // up the new list by itself; while a bind is running, handleResponse() opens another session
    // for it.
    if (m_step != Step::None) {
        m_bindPending = true;
        return;
    }
    // Closing comes first because it clears m_session, which handleResponse() sets again once the
    // new session exists.
    closeSession();
    createSession();
}

void GlobalShortcutsPortal::createSession()
{
    const QString token = newToken();
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("session_handle_token"), newToken()}};
    startRequest(QStringLiteral("CreateSession"), {options}, token, Step::CreatingSession);
}

// Reads m_shortcuts at the time of sending, not as it was when the session was asked for. Needs
// m_session to be set.
void GlobalShortcutsPortal::sendBind()
{
    QList<Entry> entries;
    for (const Shortcut& shortcut : m_shortcuts) {
        QVariantMap properties{{QStringLiteral("description"), shortcut.description}};
        // The key is left out rather than sent empty when there is no preference.
        if (!shortcut.preferredTrigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), shortcut.preferredTrigger);
        entries.append({shortcut.id, properties});
    }
    const QString token = newToken();
    startRequest(QStringLiteral("BindShortcuts"),
                 {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(entries), QString(),
                  QVariantMap{{QStringLiteral("handle_token"), token}}},
                 token, Step::Binding);
}

// Does nothing without a session, so it may be called at any time. The Close call is sent without
// waiting for an answer; once m_session is empty, late signals of the old session are dropped by
// the handlers.
void GlobalShortcutsPortal::closeSession()
{
    if (m_session.isEmpty())
        return;
    m_bus.call(QDBusMessage::createMethodCall(ServiceName, m_session, SessionInterface, QStringLiteral("Close")),
               QDBus::NoBlock);
    m_session.clear();
    // Listeners are told only if there were triggers to lose.
    if (!m_triggers.isEmpty()) {
        m_triggers.clear();
        Q_EMIT triggersChanged();
    }
}

void GlobalShortcutsPortal::handleResponse(const QDBusMessage& message)
{
    if (message.path() != m_pendingRequest || m_pendingRequest.isEmpty())
        return;
    m_bus.disconnect(ServiceName, m_pendingRequest, RequestInterface, QStringLiteral("Response"), this,
                     SLOT(handleResponse(QDBusMessage)));
    // Path and step are cleared before anything else is started, since sendBind() and
    // createSession() below set both anew through startRequest().
    m_pendingRequest.clear();
    const Step step = std::exchange(m_step, Step::None);
    const QList<QVariant> arguments = message.arguments();
    // Response code 0 is the only success; with any other code the results are not looked at.
    if (arguments.size() < 2 || arguments.at(0).toUInt() != 0) {
        qCWarning(lcPortal) << "The global shortcuts portal did not bind the shortcuts";
        return;
    }
    const QVariantMap results = qdbus_cast<QVariantMap>(arguments.at(1));
    if (step == Step::CreatingSession) {
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        // The handle is taken either as an object path or as a plain string.
        const QString path =
            handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
        if (!path.startsWith(SessionPathPrefix) || path.size() > LongestText) {
            qCWarning(lcPortal) << "The global shortcuts portal gave no usable session";
            return;
        }
        m_session = path;
        // A list that arrived during creation needs no second session: sendBind() sends the newest
        // one.
        if (m_bindPending)
            m_bindPending = false;
        sendBind();
        return;
    }
    if (step == Step::Binding) {
        if (takeShortcuts(results.value(QStringLiteral("shortcuts"))))
            Q_EMIT triggersChanged();
        // The bind just answered carried the older list, and a session binds only once, so the
        // newer list needs a session of its own.
        if (std::exchange(m_bindPending, false)) {
            closeSession();
            createSession();
        }
    }
}

// Replaces m_triggers with the portal's list and returns true, or returns false and leaves it
// untouched when the value is not such a list. The caller emits triggersChanged().
bool GlobalShortcutsPortal::takeShortcuts(const QVariant& value)
{
    if (!value.canConvert<QDBusArgument>())
        return false;
    const QDBusArgument argument = value.value<QDBusArgument>();
    // The signature is checked before reading, because the extraction below relies on exactly
    // these types.
    if (argument.currentSignature() != QLatin1String("a(sa{sv})"))
        return false;
    QHash<QString, QString> triggers;
    argument.beginArray();
    int count = 0;
    while (!argument.atEnd()) {
        Entry entry;
        argument >> entry;
        // The first 64 entries are kept; the 65th is decoded, dropped and ends the loop. Entries
        // with an overlong id count too.
        if (++count > MostShortcuts)
            break;
        const QString description = entry.properties.value(QStringLiteral("trigger_description")).toString();
        // If an id occurs twice, the later entry wins. A missing description is stored as an empty
        // trigger, so the id still counts as known.
        if (entry.id.size() <= LongestText)
            triggers.insert(entry.id, description.left(LongestText));
    }
    argument.endArray();
    m_triggers = triggers;
    return true;
}

void GlobalShortcutsPortal::handleActivated(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 3 || m_session.isEmpty())
        return;
    if (arguments.at(0).value<QDBusObjectPath>().path() != m_session)
        return;
    const QString id = arguments.at(1).toString();
    // Either list will do: a press may come before the bind's answer has filled m_triggers, when
    // only m_shortcuts knows the id.
    if (!m_triggers.contains(id)
        && std::none_of(m_shortcuts.cbegin(), m_shortcuts.cend(),
                        [&id](const Shortcut& shortcut) { return shortcut.id == id; }))
        return;
    QString token;
    // The options map is optional; without it the token stays empty and the press is still
    // reported.
    if (arguments.size() > 3)
        token = qdbus_cast<QVariantMap>(arguments.at(3)).value(QStringLiteral("activation_token")).toString();
    Q_EMIT activated(id, arguments.at(2).toULongLong(), token.left(LongestText));
}

void GlobalShortcutsPortal::handleShortcutsChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || m_session.isEmpty() || arguments.at(0).value<QDBusObjectPath>().path() != m_session)
        return;
    // The signal's list replaces all triggers, so an id absent from it disappears from triggers().
    if (takeShortcuts(arguments.at(1)))
        Q_EMIT triggersChanged();
}

} // namespace desktop
