/*
 * Finds the back-end's Engine through one atomic pointer and passes calls on to it. engine()
 * returns the registered one or else loads the plug-in, which registers itself through setEngine()
 * while it is loaded. On a failure to get an engine the two users differ: isReachable() logs it
 * and answers false, while makeBackend() logs it and returns an UnavailableBackend that repeats
 * the reason.
 */
#include "platform/keychain/KeychainSecretService.h"

#include "platform/core/PlugIns.h"
#include "platform/keychain/KeychainError.h"
#include "platform/keychain/KeychainLogging.h"

#include <QFileInfo>

#include <atomic>

namespace KeychainSecretService {
namespace {

// Constant-initialised: the back-end's library registers from a static
// initializer, which may run before any other of this library's.
constinit std::atomic<const Engine*> s_engine{nullptr};

const QString BackendName = QStringLiteral("Secret Service");

// The Secret Service as a forced choice sees it when its library could not
// be loaded: not reachable, as when no service runs; every call says so.
class UnavailableBackend final : public KeychainBackend
{
public:
    explicit UnavailableBackend(Error reason) : m_reason(std::move(reason)) {}

    QString name() const override { return BackendName; }
    std::expected<bool, Error> isLocked() override { return std::unexpected(failure()); }
    std::expected<void, Error> lock() override { return std::unexpected(failure()); }
    std::expected<void, Error> unlock() override { return std::unexpected(failure()); }
    std::expected<void, Error> unlockItem(const QString&, const QString&) override
    {
        return std::unexpected(failure());
    }
    std::expected<KeychainItem, Error> find(const QString&, const QString&, bool) override
    {
        return std::unexpected(failure());
    }
    std::expected<void, Error> add(const KeychainItem&) override { return std::unexpected(failure()); }
    std::expected<void, Error> updateSecret(const QString&, const QString&, const QByteArray&) override
    {
        return std::unexpected(failure());
    }
    std::expected<void, Error> remove(const QString&, const QString&) override { return std::unexpected(failure()); }

private:
    // Built anew for each call from the reason kept at construction. Nothing here tries the load
    // again, so such a back-end fails for as long as it lives.
    Error failure() const
    {
        // The failure reason may be empty; trimmed() below then drops the space left at the end.
        const QString reason = m_reason.localizedDescription() + QLatin1Char(' ') + m_reason.localizedFailureReason();
        return KeychainError::make(KeychainError::BackendFailure,
                                   QStringLiteral("The Secret Service is not reachable."), reason.trimmed())
            .withUserInfoValue(KeychainError::BackendKey, BackendName)
            .withUnderlyingError(m_reason);
    }

    Error m_reason;
};

} // namespace

void setEngine(const Engine* engine)
{
    // Only the address is kept, so the Engine has to outlive its registration, as a static object
    // does.
    s_engine.store(engine);
}

const Engine* registeredEngine()
{
    return s_engine.load();
}

std::expected<const Engine*, Error> engine()
{
    // A program that links the back-end has registered it by now and never looks for the plug-in.
    if (const Engine* registered = registeredEngine())
        return registered;
    auto loaded = PlugIns::load(QStringLiteral("secretservice"));
    // Asked again because load() does not hand over the engine: registering it is a side effect. A
    // plug-in that loads but registers nothing is a failure too, with its own reason below.
    if (const Engine* registered = registeredEngine(); loaded && registered)
        return registered;
    const QString reason = loaded ? QStringLiteral("The plug-in registered no Secret Service back-end.")
                                  : loaded.error().localizedDescription();
    Error failure = KeychainError::make(KeychainError::BackendFailure,
                                        QStringLiteral("Secret Service support could not be loaded."), reason)
                        .withUserInfoValue(KeychainError::BackendKey, BackendName);
    if (!loaded)
        failure = failure.withUnderlyingError(loaded.error());
    return std::unexpected(failure);
}

bool sessionBusMayBeThere()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The socket is looked for only when XDG_RUNTIME_DIR is set, since an empty value would make
    // the path "/bus".
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
           || (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")));
}

bool isReachable()
{
    // Without a bus there is nothing to ask, and no reason to load the engine.
    if (!sessionBusMayBeThere())
        return false;
    auto found = engine();
    if (!found) {
        // The caller sees only false, so the log is where the cause can be found.
        qCWarning(lcKeychain).noquote() << "The Secret Service is not used:" << found.error().debugDescription();
        return false;
    }
    return (*found)->isReachable();
}

std::unique_ptr<KeychainBackend> makeBackend()
{
    // Unlike isReachable(), this does not test for a bus first: without one, the calls on the
    // back-end report the failure.
    auto found = engine();
    if (!found) {
        qCWarning(lcKeychain).noquote() << "The Secret Service cannot be used:" << found.error().debugDescription();
        return std::make_unique<UnavailableBackend>(found.error());
    }
    return (*found)->makeBackend();
}

} // namespace KeychainSecretService
