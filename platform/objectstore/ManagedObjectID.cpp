/*
 * Builds identifiers for stored objects, compares and hashes them, and converts them to and from
 * URIs. The factories fill in either a store and row key or a fresh UUID, and whether that UUID is
 * null later decides the URI form, the comparison and the hash. Parsing yields only the textual
 * parts, so turning a URI back into an ID still takes a lookup of its store and entity.
 */
#include "platform/objectstore/ManagedObjectID.h"

#include "platform/objectstore/EntityDescription.h"

#include <QUuid>

namespace objectstore {

namespace {
const QString Scheme = QStringLiteral("x-coredata");
}

ManagedObjectID ManagedObjectID::permanent(const EntityDescription* entity, const QString& storeIdentifier, qint64 key)
{
    // Text that is not a UUID parses to a null one, which makes storeIdentifier() empty.
    return permanent(entity, QUuid::fromString(storeIdentifier), key);
}

ManagedObjectID ManagedObjectID::permanent(const EntityDescription* entity, const QUuid& store, qint64 key)
{
    ManagedObjectID id;
    id.m_entity = entity;
    id.m_store = store;
    id.m_key = key;
    return id;
}

ManagedObjectID ManagedObjectID::temporary(const EntityDescription* entity)
{
    ManagedObjectID id;
    id.m_entity = entity;
    id.m_temporary = QUuid::createUuid();
    return id;
}

const EntityDescription* ManagedObjectID::entity() const
{
    return m_entity;
}
bool ManagedObjectID::isTemporary() const
{
    return !m_temporary.isNull();
}
qint64 ManagedObjectID::key() const
{
    return m_key;
}
QString ManagedObjectID::storeIdentifier() const
{
    return m_store.isNull() ? QString() : m_store.toString(QUuid::WithoutBraces).toUpper();
}

QUrl ManagedObjectID::uri() const
{
    if (!m_entity)
        return {};
    if (isTemporary()) {
        // The empty authority keeps the "///" of the form.
        return QUrl(QStringLiteral("%1:///%2/t%3")
                        .arg(Scheme, m_entity->name(), m_temporary.toString(QUuid::WithoutBraces).toUpper()));
    }
    return QUrl(QStringLiteral("%1://%2/%3/p%4").arg(Scheme, storeIdentifier(), m_entity->name()).arg(m_key));
}

std::optional<ManagedObjectID::URIParts> ManagedObjectID::parseURI(const QUrl& uri)
{
    if (!uri.isValid() || uri.scheme() != Scheme)
        return std::nullopt;
    const QStringList path = uri.path().split(u'/');
    // "/Entity/p12" splits into "", "Entity", "p12".
    if (path.size() != 3 || !path.at(0).isEmpty() || path.at(1).isEmpty() || path.at(2).size() < 2)
        return std::nullopt;
    URIParts parts;
    // Hosts come back lower-cased from QUrl; store UUIDs are kept upper-case.
    parts.storeIdentifier = uri.host(QUrl::FullyDecoded).toUpper();
    parts.entityName = path.at(1);
    const QString last = path.at(2);
    // Tested before the store check below because this form has an empty host. The text after the
    // "t" is passed on without checking that it is a UUID.
    if (last.startsWith(u't')) {
        parts.temporary = true;
        parts.temporaryName = last.mid(1);
        return parts;
    }
    if (!last.startsWith(u'p') || parts.storeIdentifier.isEmpty())
        return std::nullopt;
    bool ok = false;
    parts.key = last.mid(1).toLongLong(&ok);
    // Rejects "p0", "p-3", "p12x" and numbers too large for qint64.
    if (!ok || parts.key <= 0)
        return std::nullopt;
    return parts;
}

bool ManagedObjectID::operator==(const ManagedObjectID& other) const
{
    if (!m_entity || !other.m_entity)
        return m_entity == other.m_entity;
    // A permanent ID has a null UUID here, so it never equals a temporary one.
    if (isTemporary() || other.isTemporary())
        return m_temporary == other.m_temporary;
    if (m_key != other.m_key || m_store != other.m_store)
        return false;
    // Comparing roots lets key 12 of one store match whether the ID was made with a parent entity
    // or its subentity. The name comparison covers equal trees described by separate objects.
    const EntityDescription* a = m_entity->rootEntity();
    const EntityDescription* b = other.m_entity->rootEntity();
    return a == b || a->name() == b->name();
}

size_t ManagedObjectID::hash(size_t seed) const noexcept
{
    if (!m_entity)
        return seed;
    if (isTemporary())
        return ::qHash(m_temporary, seed);
    // The key alone: equal IDs share it, and hashing it costs nothing.
    return ::qHash(m_key, seed);
}

} // namespace objectstore
