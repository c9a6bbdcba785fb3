/*
 * Holds master keys under an XOR mask and tracks which of them may be used again without a new
 * prompt. A key enters through storeKey, which masks it, and leaves through keyForID, which
 * applies the same mask to get the cleartext back. Grants are kept apart from the entries: they
 * record only object IDs per reason, so grantedKey still has to find the key among the entries and
 * gives nothing once removeKey has taken it out.
 */
#include "model/OGEncryptionKeyCache.h"

#include "foundation/CryptographyExtensions.h"
#include "platform/core/OGException.h"
#include "platform/core/SharedInstance.h"

#include <QDateTime>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace {

constinit SharedInstance<OGEncryptionKeyCache> sharedKeyCache;

// Seconds between the Unix epoch and 2001-01-01.
constexpr double ReferenceDateOffset = 978307200.0;

} // namespace

OGEncryptionKeyCache& OGEncryptionKeyCache::shared()
{
    return *sharedKeyCache.get([] { return std::make_unique<OGEncryptionKeyCache>(); });
}

void OGEncryptionKeyCache::resetShared()
{
    sharedKeyCache.reset();
}

OGEncryptionKeyCache::OGEncryptionKeyCache() : m_pad(randomBytes(MaximumKeySize)) {}

OGEncryptionKeyCache::~OGEncryptionKeyCache()
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        secureErase(it.value());
    secureErase(m_pad);
}

QByteArray OGEncryptionKeyCache::randomBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < count) {
        // Blocks only until the kernel's pool has been seeded once after boot.
        const ssize_t got = getrandom(bytes.data() + filled, size_t(count - filled), 0);
        // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the
        // loop carries on from `filled`: if 256 of 4096 bytes arrive, the next call asks for 3840.
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw OGException(
                OGException::InternalInconsistencyException,
                QStringLiteral("Could not read random bytes: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        filled += got;
    }
    return bytes;
}

double OGEncryptionKeyCache::systemNow()
{
    // For example, 978307260000 ms since the Unix epoch gives 60.0.
    return QDateTime::currentMSecsSinceEpoch() / 1000.0 - ReferenceDateOffset;
}

void OGEncryptionKeyCache::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

double OGEncryptionKeyCache::now() const
{
    return m_clock ? m_clock() : systemNow();
}

QByteArray OGEncryptionKeyCache::mask(const QByteArray& bytes) const
{
    QByteArray result(bytes.size(), Qt::Uninitialized);
    // XOR is its own inverse, so one routine both masks and unmasks. The input must not be longer
    // than the pad; storeKey and keyForID check this first.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        result[i] = char(bytes.at(i) ^ m_pad.at(i));
    return result;
}

void OGEncryptionKeyCache::storeKey(const objectstore::ManagedObjectID& id, const QByteArray& key)
{
    // The size limit keeps mask() within the pad. A refused key leaves an earlier entry for the
    // same ID in place.
    if (key.isEmpty() || key.size() > MaximumKeySize || id.isNull())
        return;
    m_entries.insert(id, mask(key));
}

std::optional<QByteArray> OGEncryptionKeyCache::keyForID(const objectstore::ManagedObjectID& id) const
{
    const auto it = m_entries.constFind(id);
    if (it == m_entries.constEnd() || it->size() > MaximumKeySize)
        return std::nullopt;
    return mask(*it);
}

void OGEncryptionKeyCache::removeKey(const objectstore::ManagedObjectID& id)
{
    auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    secureErase(it.value());
    m_entries.erase(it);
}

void OGEncryptionKeyCache::setLastRequestReason(unsigned reason)
{
    if (reason == m_lastRequestReason)
        return;
    m_lastRequestReason = reason;
    // A running timer is not restarted, so a reason that replaces another in the same turn is
    // forgotten at the moment set for the first.
    if (m_expiry && m_expiry->isActive())
        return;
    if (!m_expiry) {
        m_expiry = std::make_unique<QTimer>();
        m_expiry->setSingleShot(true);
        m_expiry->setInterval(0);
        QObject::connect(m_expiry.get(), &QTimer::timeout, [this] { m_lastRequestReason = 0; });
    }
    m_expiry->start();
}

OGEncryptionKeyCache::Grant::Grant(unsigned reason) : m_reason(reason)
{
    // The first grant of a reason creates its record. With two nested grants, `holders` goes to 2,
    // and the noted IDs last until the outer one ends.
    ++OGEncryptionKeyCache::shared().m_grants[reason].holders;
}

OGEncryptionKeyCache::Grant::~Grant()
{
    // A cache made afresh meanwhile (tests) holds no state of this grant.
    auto& grants = OGEncryptionKeyCache::shared().m_grants;
    const auto it = grants.find(m_reason);
    if (it != grants.end() && --it->holders <= 0)
        grants.erase(it);
}

std::optional<QByteArray> OGEncryptionKeyCache::grantedKey(unsigned reason,
                                                           const objectstore::ManagedObjectID& id) const
{
    const auto it = m_grants.constFind(reason);
    if (it == m_grants.constEnd() || !it->keys.contains(id))
        return std::nullopt;
    return keyForID(id);
}

void OGEncryptionKeyCache::noteKeyHad(unsigned reason, const objectstore::ManagedObjectID& id)
{
    // Looked up with find, not operator[]: a record made here without a holder would pass its IDs
    // on to a later grant.
    const auto it = m_grants.find(reason);
    if (it != m_grants.end() && !id.isNull())
        it->keys.insert(id);
}
