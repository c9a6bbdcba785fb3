/*
 * Stores and finds passwords in the Secret Service through libsecret's blocking calls, over one
 * connection opened on first use and kept in m_service. find() and add() search for themselves;
 * updateSecret(), remove() and unlockItem() go through existingItems(), which turns an empty
 * result into ItemNotFound. isLocked() and changeLock() look at the default collection instead of
 * items. Small owners near the top release search results, GErrors and attribute tables on early
 * returns. The last part registers the Engine through which KeychainSecretService reaches all
 * this.
 */
#include "platform/keychain/KeychainSecretServiceBackend.h"

#include "platform/keychain/KeychainError.h"
#include "platform/keychain/KeychainSecretService.h"

// GLib's D-Bus headers use "signals" as a field name; Qt defines it as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

// The items of a search, owned until the end of the scope.
struct KeychainSecretServiceBackend::ItemList
{
    GList* items = nullptr;
    ItemList() = default;
    // The source is left null, so each item is released once although the list is moved into and
    // out of std::expected.
    ItemList(ItemList&& other) noexcept : items(std::exchange(other.items, nullptr)) {}
    ItemList& operator=(ItemList&&) = delete;
    // A SecretItem taken from the list is borrowed and valid only while the list lives, as
    // `chosen` is in find().
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

using ItemList = KeychainSecretServiceBackend::ItemList;

namespace {

const char* const ServiceBusName = "org.freedesktop.secrets";

// Matching ignores the schema name: an item is found by service and account
// alone, also when another tool stored it.
const SecretSchema& schema()
{
    // Static, as libsecret is given its address. Description and comment are kept as attributes
    // beside the two that identify an item, but search() leaves them out, so they never decide a
    // match. The null name ends the list.
    static const SecretSchema value = {
        "com.orlenwick.varnoth4.GenericPassword",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"description", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"comment", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return value;
}

// Owns the GError of one call. Take a fresh holder for each call, as the loops below do: GLib
// wants the pointer behind out() to be null when a call starts.
struct GErrorHolder
{
    GError* error = nullptr;
    ~GErrorHolder()
    {
        if (error)
            g_error_free(error);
    }
    GError** out() { return &error; }
};

// Takes over a reference the caller already owns and adds none, so it is only for objects returned
// as owned. It cannot be copied, because two holders would release the same reference twice.
template <typename T> struct GObjectRef
{
    T* object = nullptr;
    explicit GObjectRef(T* value = nullptr) : object(value) {}
    ~GObjectRef()
    {
        if (object)
            g_object_unref(object);
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
};

// The table frees its keys and values with g_free(), so insert() has to give it copies of both;
// the bytes of toUtf8() are gone at the end of the statement anyway.
struct Attributes
{
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    ~Attributes() { g_hash_table_unref(table); }
    void insert(const char* key, const QString& value)
    {
        g_hash_table_insert(table, g_strdup(key), g_strdup(value.toUtf8().constData()));
    }
};

// `error` may be null, which gives BackendFailure with an empty reason. Only a locked item and a
// cancelled operation get codes of their own.
Error backendError(const QString& description, const GError* error)
{
    KeychainError::Code code = KeychainError::BackendFailure;
    // Error numbers are counted per domain, so the domain is compared as well: the same number
    // elsewhere means something different.
    if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        code = KeychainError::Locked;
    else if (error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)
        code = KeychainError::UserCanceled;
    return KeychainError::make(code, description, error ? QString::fromUtf8(error->message) : QString())
        .withUserInfoValue(KeychainError::BackendKey, QStringLiteral("Secret Service"));
}

// A missing key looks up as null, which becomes a null QString, so an item stored without a
// description simply has an empty one. The text stays the table's; the QString is a copy.
QString attribute(GHashTable* attributes, const char* key)
{
    return QString::fromUtf8(static_cast<const char*>(g_hash_table_lookup(attributes, key)));
}

// The "Locked" property as the service has it now. The proxies' cached copy
// follows the service only while a GLib main loop runs on their context,
// which nothing guarantees for the threads that call us.
std::expected<bool, Error> lockedProperty(SecretService* service, const char* objectPath, const char* interface)
{
    GErrorHolder error;
    // The flag keeps a mere question from starting the service, and -1 means GDBus's default
    // timeout. The answer is a tuple holding a variant that holds the value, so it is unpacked in
    // two steps below.
    GVariant* reply = g_dbus_connection_call_sync(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), ServiceBusName,
                                                  objectPath, "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", interface, "Locked"), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, error.out());
    if (!reply)
        return std::unexpected(backendError(QStringLiteral("The Secret Service did not tell whether the keychain "
                                                           "is locked."),
                                            error.error));
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    // The type is tested first because g_variant_get_boolean() accepts nothing but a boolean.
    const bool locked = boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(boxed);
    if (boxed)
        g_variant_unref(boxed);
    g_variant_unref(reply);
    return locked;
}

// There are three outcomes: an error, null, or a collection whose reference the caller must
// release.
std::expected<SecretCollection*, Error> defaultCollection(SecretService* service)
{
    GErrorHolder error;
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, error.out());
    // The pointer is null both after a failure and when there is no default collection, so only
    // the error can tell the two apart.
    if (error.error)
        return std::unexpected(
            backendError(QStringLiteral("The Secret Service has no default keychain."), error.error));
    return collection; // null when there is no default collection yet
}

// Every item of this service and account; unlocked ones first, so that a
// read prefers the one it can open.
std::expected<ItemList, Error> search(SecretService* service, const QString& serviceName, const QString& account)
{
    Attributes attributes;
    attributes.insert("service", serviceName);
    attributes.insert("account", account);
    GErrorHolder error;
    ItemList list;
    // Without SECRET_SEARCH_ALL only one match would come back. The flags that unlock items or
    // load secrets are left out, so a search does not prompt and brings no passwords; find() loads
    // the one it needs.
    list.items =
        secret_service_search_sync(service, &schema(), attributes.table, SECRET_SEARCH_ALL, nullptr, error.out());
    // No match is a null list without an error, so callers have to test `items` themselves.
    if (error.error)
        return std::unexpected(backendError(QStringLiteral("The Secret Service could not be searched."), error.error));
    return list;
}

// The caller owns the returned value and has to release it with secret_value_unref().
SecretValue* newValue(const QByteArray& secret)
{
    // Text stays text for other tools; anything else travels as bytes.
    const bool text = QString::fromUtf8(secret).toUtf8() == secret;
    // The round trip decides: the single byte 0xFF is not valid UTF-8, comes back as the three
    // bytes of U+FFFD and so differs, which makes it application/octet-stream. The length is
    // passed because the bytes may contain zeros.
    return secret_value_new(secret.constData(), secret.size(), text ? "text/plain" : "application/octet-stream");
}

} // namespace

KeychainSecretServiceBackend::KeychainSecretServiceBackend() = default;

KeychainSecretServiceBackend::~KeychainSecretServiceBackend()
{
    if (m_service)
        g_object_unref(m_service);
}

bool KeychainSecretServiceBackend::isReachable()
{
    // Without an address GDBus would try to autolaunch a bus through X11,
    // leaving a daemon behind: only a bus that is already there counts.
    if (!KeychainSecretService::sessionBusMayBeThere())
        return false;
    GErrorHolder error;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
    if (!bus)
        return false;
    GObjectRef<GDBusConnection> busRef(bus);
    // Gives an owned reply, or null on failure, which the questions below take as a no. Each
    // question may take up to 5 seconds.
    auto ask = [&](const char* method, GVariant* arguments, const GVariantType* type) -> GVariant* {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           method, arguments, type, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    };
    bool reachable = false;
    // Asks first whether the service runs, and only if not, whether the bus could start it. Both
    // questions go to the bus itself, so neither starts the service.
    if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", ServiceBusName), G_VARIANT_TYPE("(b)"))) {
        // g_variant_get() writes a gboolean, which is as wide as an int, so a bool must not take
        // its place.
        gboolean hasOwner = FALSE;
        g_variant_get(owned, "(b)", &hasOwner);
        reachable = hasOwner;
        g_variant_unref(owned);
    }
    if (!reachable) {
        if (GVariant* names = ask("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
            GVariantIter* iter = nullptr;
            const char* name = nullptr;
            g_variant_get(names, "(as)", &iter);
            // With "&s" each name is borrowed from the reply, so `names` is released only after
            // the loop.
            while (g_variant_iter_loop(iter, "&s", &name)) {
                if (g_strcmp0(name, ServiceBusName) == 0)
                    reachable = true;
            }
            g_variant_iter_free(iter);
            g_variant_unref(names);
        }
    }
    return reachable;
}

// The pointer returned is borrowed: m_service keeps the reference until the destructor, so callers
// must not release it. A failed attempt leaves m_service null, and the next call tries again.
std::expected<SecretService*, Error> KeychainSecretServiceBackend::connection()
{
    if (m_service)
        return m_service;
    GErrorHolder error;
    // A service of our own rather than libsecret's shared one, so that
    // nothing else in the process changes what it is connected to.
    m_service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
    if (!m_service)
        return std::unexpected(backendError(QStringLiteral("The Secret Service is not reachable."), error.error));
    return m_service;
}

std::expected<bool, Error> KeychainSecretServiceBackend::isLocked()
{
    auto service = connection();
    if (!service)
        return std::unexpected(service.error());
    auto collection = defaultCollection(*service);
    if (!collection)
        return std::unexpected(collection.error());
    if (!*collection)
        return false; // nothing to be locked yet; a store creates the collection
    GObjectRef<SecretCollection> ref(*collection);
    // Needs the raw collection while `ref` holds its reference; the path belongs to the proxy and
    // is not freed here.
    return lockedProperty(*service, g_dbus_proxy_get_object_path(G_DBUS_PROXY(*collection)),
                          "org.freedesktop.Secret.Collection");
}

std::expected<void, Error> KeychainSecretServiceBackend::lock()
{
    return changeLock(true);
}

std::expected<void, Error> KeychainSecretServiceBackend::unlock()
{
    return changeLock(false);
}

std::expected<void, Error> KeychainSecretServiceBackend::changeLock(bool lock)
{
    auto service = connection();
    if (!service)
        return std::unexpected(service.error());
    auto collection = defaultCollection(*service);
    if (!collection)
        return std::unexpected(collection.error());
    // Without a default collection there is nothing to lock or unlock, and both count as done; an
    // unlock ahead of the very first add() therefore does not fail.
    if (!*collection)
        return {};
    GObjectRef<SecretCollection> ref(*collection);
    // A list of one on the stack, its fields being data, next and prev. It must never reach
    // g_list_free(), and the collection in it still belongs to `ref`.
    GList objects{*collection, nullptr, nullptr};
    if (!lock)
        return unlockObjects(*service, &objects);
    GErrorHolder error;
    secret_service_lock_sync(*service, &objects, nullptr, nullptr, error.out());
    if (error.error)
        return std::unexpected(backendError(QStringLiteral("The keychain could not be locked."), error.error));
    return {};
}

// Succeeds only when as many objects were unlocked as were given: with two in the list and one
// unlocked, the result is UserCanceled. Blocks while the service shows its prompt. The list stays
// the caller's.
std::expected<void, Error> KeychainSecretServiceBackend::unlockObjects(SecretService* service, GList* objects)
{
    GErrorHolder error;
    GList* unlocked = nullptr;
    secret_service_unlock_sync(service, objects, nullptr, &unlocked, error.out());
    // The result list holds references of its own, so it is counted and freed before either error
    // return can leave the method.
    const guint count = g_list_length(unlocked);
    g_list_free_full(unlocked, g_object_unref);
    if (error.error)
        return std::unexpected(backendError(QStringLiteral("The keychain could not be unlocked."), error.error));
    // Nothing unlocked and no error: the user dismissed the prompt.
    if (count < g_list_length(objects))
        return std::unexpected(
            KeychainError::make(KeychainError::UserCanceled, QStringLiteral("The keychain was not unlocked."))
                .withUserInfoValue(KeychainError::BackendKey, name()));
    return {};
}

std::expected<void, Error> KeychainSecretServiceBackend::unlockItem(const QString& service, const QString& account)
{
    auto found = existingItems(service, account);
    if (!found)
        return std::unexpected(found.error());
    // m_service is set by now, because existingItems() succeeds only after connection() did. All
    // copies are unlocked, as updateSecret() and remove() go through every one of them.
    return unlockObjects(m_service, found->items);
}

std::expected<ItemList, Error> KeychainSecretServiceBackend::existingItems(const QString& service,
                                                                           const QString& account)
{
    auto connected = connection();
    if (!connected)
        return std::unexpected(connected.error());
    auto found = search(*connected, service, account);
    // On success the list has at least one entry. A failed search skips this test and is returned
    // with its own error.
    if (found && !found->items)
        return std::unexpected(KeychainError::itemNotFound(service, account));
    return found;
}

std::expected<KeychainItem, Error> KeychainSecretServiceBackend::find(const QString& service, const QString& account,
                                                                      bool withSecret)
{
    auto connected = connection();
    if (!connected)
        return std::unexpected(connected.error());
    auto found = search(*connected, service, account);
    if (!found)
        return std::unexpected(found.error());
    if (!found->items)
        return std::unexpected(KeychainError::itemNotFound(service, account));

    SecretItem* chosen = nullptr;
    bool chosenLocked = true;
    for (GList* entry = found->items; entry; entry = entry->next) {
        auto* candidate = static_cast<SecretItem*>(entry->data);
        // Each item is asked, not the default collection, since the search also returns items of
        // other collections, which may be locked on their own.
        auto locked = lockedProperty(*connected, g_dbus_proxy_get_object_path(G_DBUS_PROXY(candidate)),
                                     "org.freedesktop.Secret.Item");
        if (!locked)
            return std::unexpected(locked.error());
        // Takes the first unlocked copy, or the first copy when all are locked. For locked,
        // unlocked, unlocked: the first is taken as there is none yet, the second replaces it, and
        // the third changes nothing because chosenLocked is false.
        if (!chosen || (chosenLocked && !*locked)) {
            chosen = candidate;
            chosenLocked = *locked;
        }
    }

    KeychainItem item;
    item.service = service;
    item.account = account;
    // The label is a copy made for the caller, hence the g_free(); the attribute table below is
    // owned in the same way.
    gchar* label = secret_item_get_label(chosen);
    item.label = QString::fromUtf8(label);
    g_free(label);
    GHashTable* attributes = secret_item_get_attributes(chosen);
    item.description = attribute(attributes, "description");
    item.comment = attribute(attributes, "comment");
    g_hash_table_unref(attributes);
    item.locked = chosenLocked;
    // A search for attributes ends here, for a locked item too; only the secret needs an unlocked
    // one.
    if (!withSecret)
        return item;
    if (chosenLocked)
        return std::unexpected(KeychainError::make(KeychainError::Locked, QStringLiteral("The keychain is locked.")));

    GErrorHolder error;
    // Loads the password of the chosen item alone; secret_item_get_secret() then only hands out
    // what was loaded, as a reference to be released.
    if (!secret_item_load_secret_sync(chosen, nullptr, error.out()))
        return std::unexpected(
            backendError(QStringLiteral("The password could not be read from the keychain."), error.error));
    SecretValue* value = secret_item_get_secret(chosen);
    if (!value)
        return std::unexpected(
            KeychainError::make(KeychainError::Locked, QStringLiteral("The keychain did not give the password; it "
                                                                      "may have been locked meanwhile.")));
    // The length goes along because a password may contain zero bytes, where a plain C string
    // would end.
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    item.secret = QByteArray(bytes, qsizetype(length));
    // `bytes` points into the value and is invalid after this; item.secret holds its own copy.
    secret_value_unref(value);
    return item;
}

std::expected<void, Error> KeychainSecretServiceBackend::add(const KeychainItem& item)
{
    auto connected = connection();
    if (!connected)
        return std::unexpected(connected.error());
    // Needed because secret_service_store_sync() replaces a matching item instead of failing. The
    // search covers all collections, so a pair held outside the default one counts as taken too.
    auto found = search(*connected, item.service, item.account);
    if (!found)
        return std::unexpected(found.error());
    if (found->items)
        return std::unexpected(KeychainError::duplicateItem(item.service, item.account));
    Attributes attributes;
    attributes.insert("service", item.service);
    attributes.insert("account", item.account);
    // Empty texts are not stored; find() reads a missing attribute as empty, so nothing is lost.
    if (!item.description.isEmpty())
        attributes.insert("description", item.description);
    if (!item.comment.isEmpty())
        attributes.insert("comment", item.comment);
    SecretValue* value = newValue(item.secret);
    GErrorHolder error;
    const gboolean stored =
        secret_service_store_sync(*connected, &schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                  item.label.toUtf8().constData(), value, nullptr, error.out());
    // Storing does not take over the value, so it is released here, before the test, for both
    // outcomes.
    secret_value_unref(value);
    if (!stored)
        return std::unexpected(
            backendError(QStringLiteral("The password could not be stored in the keychain."), error.error));
    return {};
}

std::expected<void, Error> KeychainSecretServiceBackend::updateSecret(const QString& service, const QString& account,
                                                                      const QByteArray& secret)
{
    auto found = existingItems(service, account);
    if (!found)
        return std::unexpected(found.error());
    // Every copy gets the new password, so that no reader finds the old one.
    for (GList* entry = found->items; entry; entry = entry->next) {
        SecretValue* value = newValue(secret);
        GErrorHolder error;
        const gboolean set =
            secret_item_set_secret_sync(static_cast<SecretItem*>(entry->data), value, nullptr, error.out());
        secret_value_unref(value);
        // The first failure ends the loop, and copies before it already have the new password. A
        // repeated call starts over with every copy.
        if (!set)
            return std::unexpected(backendError(QStringLiteral("The password in the keychain could not be "
                                                               "changed."),
                                                error.error));
    }
    return {};
}

std::expected<void, Error> KeychainSecretServiceBackend::remove(const QString& service, const QString& account)
{
    auto found = existingItems(service, account);
    if (!found)
        return std::unexpected(found.error());
    // Every copy has to go: one left behind would still be found by find() and make add() report a
    // duplicate.
    for (GList* entry = found->items; entry; entry = entry->next) {
        GErrorHolder error;
        if (!secret_item_delete_sync(static_cast<SecretItem*>(entry->data), nullptr, error.out()))
            return std::unexpected(backendError(QStringLiteral("The password could not be removed from the "
                                                               "keychain."),
                                                error.error));
    }
    return {};
}

namespace {

// Engine holds plain function pointers, so the construction is wrapped in a function that returns
// the base type.
std::unique_ptr<KeychainBackend> makeSecretServiceBackend()
{
    return std::make_unique<KeychainSecretServiceBackend>();
}

// Constant-initialised, so it is complete before the initializer of s_registered passes its
// address on. That address stays registered, so the library has to stay loaded.
constinit const KeychainSecretService::Engine s_engine{&KeychainSecretServiceBackend::isReachable,
                                                       &makeSecretServiceBackend};

// Programs that link this back-end directly (the tests, the helper) keep
// this object for the sake of this initializer; in the program, loading the
// plug-in runs it as well as the start function.
[[maybe_unused]] const bool s_registered = (KeychainSecretService::setEngine(&s_engine), true);

} // namespace

// C linkage keeps the name unmangled, so that it can be looked up in the loaded library by exactly
// this name.
extern "C" Q_DECL_EXPORT void varnoth_plugin_secretservice_start()
{
    KeychainSecretService::setEngine(&s_engine);
}
