#include "platform/scripting/bus/ScriptingBus.h"

#include "platform/ipc/InstanceLocation.h"
#include "platform/scripting/ScriptCommand.h"
#include "platform/scripting/bus/ScriptBusMethod.h"
#include "platform/scripting/bus/ScriptBusValue.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QHash>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#include <deque>
#include <exception>
#include <optional>
#include <unistd.h>

namespace scripting {

namespace {

Q_LOGGING_CATEGORY(lcScriptingBus, "varnoth.scripting.bus")

const QString BusNamePrefix = QStringLiteral("com.orlenwick.varnoth4.L");
const QString AccessDeniedName = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
const QString LimitsExceededName = QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded");
const QString UnknownMethodName = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
const QString DictionaryMethod = QStringLiteral("Dictionary");

// Calls waiting or running at once, in all and from one caller: a script
// that floods the bus is answered at once instead of filling memory.
constexpr qsizetype MaximumCalls = 256;
constexpr qsizetype MaximumCallsPerCaller = 32;
// Callers whose uid is remembered; past that the memory starts afresh.
constexpr qsizetype MaximumKnownCallers = 1024;
// How often a next call looks again whether the event loop a finished
// command left open has ended.
constexpr int NestedLoopRetryMs = 10;

QDBusMessage errorReply(const QDBusMessage& message, const ScriptError& error)
{
    return message.createErrorReply(error.errorName(), error.message());
}

} // namespace

// The path, interface and methods of the object; the work goes to the bus.
class ScriptingBusObject : public QDBusVirtualObject
{
public:
    using Handler = std::function<bool(const QDBusMessage&, const QDBusConnection&)>;

    explicit ScriptingBusObject(Handler handler)
        : m_handler(std::move(handler)), m_introspection(ScriptBusMethod::introspectionXml())
    {
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        return m_handler(message, connection);
    }

    QString introspect(const QString&) const override { return m_introspection; }

private:
    Handler m_handler;
    QString m_introspection;
};

// A call waiting for its turn.
struct ScriptingBusPendingCall
{
    QDBusMessage message;
    const ScriptBusMethod* method = nullptr;
    ScriptCommandCall call;
};

class ScriptingBus::Private
{
public:
    Private(ScriptingBus& owner, ScriptCommandPerformer& performer) : q(owner), performer(performer)
    {
        retryTimer.setSingleShot(true);
        retryTimer.setInterval(NestedLoopRetryMs);
        QObject::connect(&retryTimer, &QTimer::timeout, &q, [this] { startNext(); });
    }

    bool handleMessage(const QDBusMessage& message);
    std::optional<uint> callerUid(const QString& caller);
    void scheduleNext();
    void startNext();
    void finished(const QString& caller);
    void callerVanished(const QString& caller);
    void send(const QDBusMessage& reply) const
    {
        if (connection)
            connection->send(reply);
    }

    ScriptingBus& q;
    ScriptCommandPerformer& performer;
    std::optional<QDBusConnection> connection;
    QString busName;
    bool running = false;
    bool ownsPlainName = false;
    std::unique_ptr<ScriptingBusObject> object;
    std::unique_ptr<QDBusServiceWatcher> watcher;

    std::deque<ScriptingBusPendingCall> queue;
    // Calls waiting or running, by caller.
    QHash<QString, qsizetype> callsByCaller;
    QHash<QString, uint> uidByCaller;
    bool commandRunning = false;
    QString runningCaller;
    bool startPosted = false;
    // The depth of event loops the running command started at.
    int runningLoopLevel = 0;
    // Set when a command ended inside an event loop deeper than the one it
    // started from (a panel's): the next starts only once the loops are back
    // at this depth.
    std::optional<int> holdUntilLoopLevel;
    QTimer retryTimer;
    // Completions hold this weakly: one that runs after the bus is gone
    // still answers its caller, and touches nothing else.
    std::shared_ptr<Private*> self = std::make_shared<Private*>(this);
};

QString ScriptingBus::busNameForDataFolder(const QString& dataFolder)
{
    return BusNamePrefix + ipc::InstanceLocation::dataFolderHash(dataFolder).left(16);
}

ScriptingBus::ScriptingBus(ScriptCommandPerformer& performer, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>(*this, performer))
{
}

ScriptingBus::~ScriptingBus()
{
    stop();
}

bool ScriptingBus::start(const QString& busName)
{
    return start(busName, QDBusConnection::sessionBus());
}

bool ScriptingBus::start(const QString& busName, const QDBusConnection& connection)
{
    if (d->running)
        return d->busName == busName;
    if (!connection.isConnected() || !connection.interface()) {
        qCWarning(lcScriptingBus).noquote() << "scripting is off: no session bus:" << connection.lastError().message();
        return false;
    }
    auto object = std::make_unique<ScriptingBusObject>(
        [this](const QDBusMessage& message, const QDBusConnection&) { return d->handleMessage(message); });
    QDBusConnection bus = connection;
    if (!bus.registerVirtualObject(ObjectPath, object.get(), QDBusConnection::SingleNode)) {
        qCWarning(lcScriptingBus).noquote() << "scripting is off: the object" << ObjectPath << "cannot be registered";
        return false;
    }
    QDBusConnectionInterface* names = bus.interface();
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> own = names->registerService(
        busName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!own.isValid() || own.value() != QDBusConnectionInterface::ServiceRegistered) {
        qCWarning(lcScriptingBus).noquote() << "scripting is off: the bus name" << busName << "is taken"
                                            << (own.isValid() ? QString() : own.error().message());
        bus.unregisterObject(ObjectPath);
        return false;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> plain = names->registerService(
        PlainName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    d->ownsPlainName = plain.isValid() && plain.value() == QDBusConnectionInterface::ServiceRegistered;
    if (!d->ownsPlainName)
        qCInfo(lcScriptingBus).noquote() << "another copy holds" << PlainName << "; scripts reach this one as"
                                         << busName;

    d->connection = bus;
    d->object = std::move(object);
    d->busName = busName;
    d->running = true;
    d->watcher = std::make_unique<QDBusServiceWatcher>();
    d->watcher->setConnection(bus);
    d->watcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(d->watcher.get(), &QDBusServiceWatcher::serviceUnregistered, this,
            [this](const QString& caller) { d->callerVanished(caller); });
    return true;
}

void ScriptingBus::stop()
{
    if (!d->running)
        return;
    QDBusConnection bus = *d->connection;
    if (d->ownsPlainName)
        bus.interface()->unregisterService(PlainName);
    bus.interface()->unregisterService(d->busName);
    bus.unregisterObject(ObjectPath);
    d->running = false;
    d->ownsPlainName = false;
    d->watcher.reset();
    d->object.reset();
    d->retryTimer.stop();
    const ScriptError closing(ScriptError::OperationFailed,
                              QStringLiteral("Scripting has stopped: the library is closing."));
    for (const ScriptingBusPendingCall& pending : d->queue)
        bus.send(errorReply(pending.message, closing));
    d->queue.clear();
    d->uidByCaller.clear();
    d->callsByCaller.clear();
    // The call in progress is answered when it ends.
    if (d->commandRunning)
        d->callsByCaller.insert(d->runningCaller, 1);
}

bool ScriptingBus::isRunning() const
{
    return d->running;
}

const QString& ScriptingBus::busName() const
{
    return d->busName;
}

bool ScriptingBus::ownsPlainName() const
{
    return d->ownsPlainName;
}

qsizetype ScriptingBus::pendingCallCount() const
{
    return qsizetype(d->queue.size());
}

bool ScriptingBus::Private::handleMessage(const QDBusMessage& message)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    const QString interface = message.interface();
    if (!interface.isEmpty() && !ScriptBusMethod::isInterface(interface))
        return false; // introspection and the standard interfaces: QtDBus answers
    // A call that names no interface is looked up by its name alone.
    const ScriptBusMethod* method = ScriptBusMethod::find(interface, message.member());
    if (!method) {
        if (interface.isEmpty())
            return false;
        send(message.createErrorReply(UnknownMethodName,
                                      QStringLiteral("%1 has no method “%2”.").arg(interface, message.member())));
        return true;
    }
    if (!running)
        return false;

    // Before anything of the call is read or kept.
    const QString caller = message.service();
    const std::optional<uint> uid = callerUid(caller);
    if (!uid || *uid != ::geteuid()) {
        qCWarning(lcScriptingBus).noquote() << "refused" << message.member() << "from" << caller << "of uid"
                                            << (uid ? QString::number(*uid) : QStringLiteral("unknown"));
        send(
            message.createErrorReply(AccessDeniedName, QStringLiteral("Only the user running Varnoth may script it.")));
        return true;
    }
    if (message.signature() != method->inSignature()) {
        send(message.createErrorReply(ScriptError::InvalidArgumentsErrorName,
                                      QStringLiteral("%1 takes the arguments (%2), not (%3).")
                                          .arg(method->name, method->inSignature(), message.signature())));
        return true;
    }
    if (method->name == DictionaryMethod) {
        // The definition changes nothing and waits for nothing.
        send(message.createReply(QVariant(performer.dictionary())));
        return true;
    }
    const qsizetype inFlight = qsizetype(queue.size()) + (commandRunning ? 1 : 0);
    if (inFlight >= MaximumCalls || callsByCaller.value(caller) >= MaximumCallsPerCaller) {
        send(message.createErrorReply(
            LimitsExceededName,
            QStringLiteral("Too many scripting calls are waiting; try again when some have been answered.")));
        return true;
    }

    ScriptingBusPendingCall pending;
    pending.message = message;
    pending.method = method;
    pending.call.name = method->name;
    qsizetype budget = ScriptBusValue::MaximumValueCount;
    for (const QVariant& argument : message.arguments()) {
        auto value = ScriptBusValue::fromBus(argument, budget);
        if (!value) {
            send(errorReply(message, value.error()));
            return true;
        }
        pending.call.arguments.append(std::move(*value));
    }
    message.setDelayedReply(true);
    if (callsByCaller[caller]++ == 0 && watcher)
        watcher->addWatchedService(caller);
    queue.push_back(std::move(pending));
    scheduleNext();
    return true;
}

std::optional<uint> ScriptingBus::Private::callerUid(const QString& caller)
{
    if (const auto it = uidByCaller.constFind(caller); it != uidByCaller.cend())
        return *it;
    const QDBusReply<uint> uid = connection->interface()->serviceUid(caller);
    if (!uid.isValid())
        return std::nullopt;
    // Unique names are never given twice on one bus, so a caller's uid stays.
    if (uidByCaller.size() >= MaximumKnownCallers)
        uidByCaller.clear();
    uidByCaller.insert(caller, uid.value());
    return uid.value();
}

void ScriptingBus::Private::scheduleNext()
{
    if (startPosted || commandRunning || queue.empty())
        return;
    // Never from inside the code that queued the call or finished the last
    // one: the next command starts from the event loop.
    startPosted = true;
    QMetaObject::invokeMethod(
        &q,
        [this] {
            startPosted = false;
            startNext();
        },
        Qt::QueuedConnection);
}

void ScriptingBus::Private::startNext()
{
    if (commandRunning || queue.empty())
        return;
    // A command that ran a dialog's event loop may finish inside it: the next
    // waits until that loop has ended.
    const int loopLevel = QThread::currentThread()->loopLevel();
    if (holdUntilLoopLevel) {
        if (loopLevel > *holdUntilLoopLevel) {
            if (!retryTimer.isActive())
                retryTimer.start();
            return;
        }
        holdUntilLoopLevel.reset();
    }
    ScriptingBusPendingCall pending = std::move(queue.front());
    queue.pop_front();
    commandRunning = true;
    runningLoopLevel = loopLevel;

    const QString caller = pending.message.service();
    runningCaller = caller;
    const auto done = std::make_shared<bool>(false);
    auto completion = [weakSelf = std::weak_ptr<Private*>(self), bus = *connection, message = pending.message,
                       result = pending.method->result.signature, caller, done](ScriptCommandResult outcome) {
        if (*done) {
            qCWarning(lcScriptingBus).noquote() << "a command of" << message.member() << "finished twice";
            return;
        }
        *done = true;
        QDBusMessage reply;
        if (!outcome) {
            reply = errorReply(message, outcome.error());
        } else if (result.isEmpty()) {
            reply = message.createReply();
        } else if (auto converted = ScriptBusValue::toReply(*outcome, result)) {
            reply = message.createReply(*converted);
        } else {
            reply = errorReply(message, converted.error());
        }
        bus.send(reply);
        if (const std::shared_ptr<Private*> alive = weakSelf.lock())
            (*alive)->finished(caller);
    };
    try {
        performer.perform(pending.call, std::move(completion));
    } catch (const std::exception& exception) {
        // No exception leaves for the event loop; the caller hears of it.
        qCCritical(lcScriptingBus).noquote() << pending.call.name << "failed:" << exception.what();
        if (!*done) {
            *done = true;
            send(errorReply(pending.message, ScriptError(ScriptError::OperationFailed,
                                                         QStringLiteral("The command failed unexpectedly."))));
            finished(caller);
        }
    }
}

void ScriptingBus::Private::finished(const QString& caller)
{
    commandRunning = false;
    runningCaller.clear();
    if (QThread::currentThread()->loopLevel() > runningLoopLevel)
        holdUntilLoopLevel = runningLoopLevel;
    if (auto it = callsByCaller.find(caller); it != callsByCaller.end() && --*it <= 0) {
        callsByCaller.erase(it);
        if (watcher)
            watcher->removeWatchedService(caller);
    }
    scheduleNext();
}

void ScriptingBus::Private::callerVanished(const QString& caller)
{
    // Its waiting calls have nobody to answer; the running one ends as it will.
    std::erase_if(queue,
                  [&caller](const ScriptingBusPendingCall& pending) { return pending.message.service() == caller; });
    uidByCaller.remove(caller);
    if (watcher)
        watcher->removeWatchedService(caller);
    // The running call, if it is this caller's, still counts until it ends.
    if (commandRunning && runningCaller == caller)
        callsByCaller.insert(caller, 1);
    else
        callsByCaller.remove(caller);
}

} // namespace scripting
