#pragma once

#include "platform/objectstore/ManagedObjectID.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

// The process's memory of unwrapped master keys, one per key record, and the
// two clocks that decide when it may stand in for the password:
//
// - the time-out: a password prompt that asks for it opens a window of
//   Timeout seconds, and every use of the cache with extension moves it on;
// - the last request reason: after a prompt, further requests for the same
//   reason reuse the key until the event loop next turns (a multiple
//   selection prompts once), then the reason is forgotten.
//
// Entries are kept masked with a random pad read once, so that the cleartext
// key does not sit in memory between uses. Entries are never dropped: the
// writers of encrypted content read them without either clock.
//
// Main thread only. The clock is injectable so that tests need not wait.
class OGEncryptionKeyCache
{
public:
    static constexpr double Timeout = 300.0;
    static constexpr qsizetype MaximumKeySize = 4096;

    // Seconds since 2001-01-01 (the platform's reference date).
    using Clock = std::function<double()>;

    static OGEncryptionKeyCache& shared();
    // For tests: a fresh cache (new pad, no entries, no timestamp, no reason).
    static void resetShared();

    OGEncryptionKeyCache();
    ~OGEncryptionKeyCache();
    OGEncryptionKeyCache(const OGEncryptionKeyCache&) = delete;
    OGEncryptionKeyCache& operator=(const OGEncryptionKeyCache&) = delete;

    // `count` bytes from the kernel's random source; throws OGException when
    // it cannot deliver (no key may be made from anything weaker).
    static QByteArray randomBytes(qsizetype count);
    static double systemNow();

    void setClock(Clock clock);
    double now() const;

    // An empty key or one longer than MaximumKeySize is not kept.
    void storeKey(const objectstore::ManagedObjectID& id, const QByteArray& key);
    std::optional<QByteArray> keyForID(const objectstore::ManagedObjectID& id) const;
    bool containsKey(const objectstore::ManagedObjectID& id) const { return m_entries.contains(id); }
    // For a key record that no longer exists.
    void removeKey(const objectstore::ManagedObjectID& id);

    double timestamp() const { return m_timestamp; }
    // Opens the window from now.
    void touch() { m_timestamp = now(); }
    // Closes the window; the entries stay.
    void resetTimeout() { m_timestamp = 0; }
    bool isActive() const { return now() < m_timestamp + Timeout; }

    unsigned lastRequestReason() const { return m_lastRequestReason; }
    // Stores the reason and, unless one is pending, arms a zero-time timer on
    // the calling thread's event loop that forgets it again.
    void setLastRequestReason(unsigned reason);

    // One operation the user authorised once for a reason: an export, whose
    // warning, panels and progress turn the event loop (and may outlast the
    // time-out) between its first request for the key and its last. While a
    // grant lives, a key had for its reason since the grant began (by a
    // prompt, the keychain or the cache) answers further requests of that
    // reason without asking again, whatever the clocks say. Keys the cache
    // held before are tested as always. Grants of one reason nest.
    class Grant
    {
    public:
        explicit Grant(unsigned reason);
        ~Grant();
        Grant(const Grant&) = delete;
        Grant& operator=(const Grant&) = delete;

    private:
        unsigned m_reason;
    };
    // The key of `id` when a grant of `reason` covers it.
    std::optional<QByteArray> grantedKey(unsigned reason, const objectstore::ManagedObjectID& id) const;
    // Records that the key of `id` was had for `reason`: a live grant of that
    // reason covers it from now on.
    void noteKeyHad(unsigned reason, const objectstore::ManagedObjectID& id);

private:
    QByteArray mask(const QByteArray& bytes) const;

    struct GrantState
    {
        int holders = 0;
        QSet<objectstore::ManagedObjectID> keys;
    };

    QByteArray m_pad;
    QHash<objectstore::ManagedObjectID, QByteArray> m_entries;
    double m_timestamp = 0;
    unsigned m_lastRequestReason = 0;
    std::unique_ptr<QTimer> m_expiry;
    Clock m_clock;
    QHash<unsigned, GrantState> m_grants;
};
