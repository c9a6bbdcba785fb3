#include "platform/objectstore/ManagedObjectID.h"

#include "platform/objectstore/EntityDescription.h"

#include <QUuid>

namespace objectstore {

namespace {
const QString Scheme = QStringLiteral("x-coredata");
}

struct ManagedObjectID::Data
{
    const EntityDescription* entity = nullptr;
    QString rootName;
    QString store;
    qint64 key = 0;
    QString temporaryName;
};

ManagedObjectID ManagedObjectID::permanent(const EntityDescription* entity, const QString& storeIdentifier, qint64 key)
{
    ManagedObjectID id;
    auto data = std::make_shared<Data>();
    data->entity = entity;
    data->rootName = entity->rootEntity()->name();
    data->store = storeIdentifier;
    data->key = key;
    id.m_data = std::move(data);
    return id;
}

ManagedObjectID ManagedObjectID::temporary(const EntityDescription* entity)
{
    ManagedObjectID id;
    auto data = std::make_shared<Data>();
    data->entity = entity;
    data->rootName = entity->rootEntity()->name();
    data->temporaryName = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    id.m_data = std::move(data);
    return id;
}

const EntityDescription* ManagedObjectID::entity() const { return m_data ? m_data->entity : nullptr; }
bool ManagedObjectID::isTemporary() const { return m_data && !m_data->temporaryName.isEmpty(); }
qint64 ManagedObjectID::key() const { return m_data ? m_data->key : 0; }

const QString& ManagedObjectID::storeIdentifier() const
{
    static const QString none;
    return m_data ? m_data->store : none;
}

QUrl ManagedObjectID::uri() const
{
    if (!m_data)
        return {};
    if (isTemporary()) {
        // The empty authority keeps the "///" of the form.
        return QUrl(QStringLiteral("%1:///%2/t%3").arg(Scheme, m_data->entity->name(), m_data->temporaryName));
    }
    return QUrl(QStringLiteral("%1://%2/%3/p%4").arg(Scheme, m_data->store, m_data->entity->name()).arg(m_data->key));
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
    if (last.startsWith(u't')) {
        parts.temporary = true;
        parts.temporaryName = last.mid(1);
        return parts;
    }
    if (!last.startsWith(u'p') || parts.storeIdentifier.isEmpty())
        return std::nullopt;
    bool ok = false;
    parts.key = last.mid(1).toLongLong(&ok);
    if (!ok || parts.key <= 0)
        return std::nullopt;
    return parts;
}

bool ManagedObjectID::operator==(const ManagedObjectID& other) const
{
    if (m_data == other.m_data)
        return true;
    if (!m_data || !other.m_data)
        return false;
    if (isTemporary() || other.isTemporary())
        return m_data->temporaryName == other.m_data->temporaryName;
    return m_data->key == other.m_data->key && m_data->store == other.m_data->store
        && m_data->rootName == other.m_data->rootName;
}

size_t ManagedObjectID::hash(size_t seed) const noexcept
{
    if (!m_data)
        return seed;
    if (isTemporary())
        return qHash(m_data->temporaryName, seed);
    return qHashMulti(seed, m_data->key, m_data->store, m_data->rootName);
}

} // namespace objectstore
