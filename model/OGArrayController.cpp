#include "model/OGArrayController.h"

#include "model/OGManagedObjectContextListener.h"

#include "platform/core/NotificationCenter.h"

#include <algorithm>

using namespace objectstore;

OGArrayController::OGArrayController(QList<ObjectRef> content, QObject* parent)
    : QObject(parent), m_content(std::move(content))
{
    NotificationCenter::defaultCenter().addObserver(OGManagedObjectContextWillMergeDeletedObjectsNotification, nullptr,
                                                    this, [this](const Notification& n) { removeDeletedObjects(n); });
}

OGArrayController::~OGArrayController()
{
    NotificationCenter::defaultCenter().removeObserver(this);
}

void OGArrayController::setContent(QList<ObjectRef> content)
{
    m_content = std::move(content);
    emit contentChanged();
}

void OGArrayController::setSortDescriptors(QList<SortDescriptor> descriptors)
{
    m_sortDescriptors = std::move(descriptors);
    emit contentChanged();
}

void OGArrayController::setFilterPredicate(std::optional<Predicate> predicate)
{
    m_filterPredicate = std::move(predicate);
    emit contentChanged();
}

QList<ObjectRef> OGArrayController::arrangedObjects() const
{
    QList<ObjectRef> arranged;
    arranged.reserve(m_content.size());
    for (const ObjectRef& object : m_content) {
        if (!m_filterPredicate || m_filterPredicate->evaluate(QVariant::fromValue(object)))
            arranged.append(object);
    }
    if (!m_sortDescriptors.isEmpty()) {
        std::stable_sort(arranged.begin(), arranged.end(), [this](const ObjectRef& a, const ObjectRef& b) {
            return SortDescriptor::compare(m_sortDescriptors, QVariant::fromValue(a), QVariant::fromValue(b)) < 0;
        });
    }
    return arranged;
}

std::expected<void, Error> OGArrayController::fetchWithRequest(const FetchRequest& request, bool merge)
{
    if (!m_context)
        return std::unexpected(
            Error::withDescription(Error::CocoaDomain, 134060, QStringLiteral("The controller has no context.")));
    FetchRequest effective = request;
    if (!m_usesSortDescriptorsWhenFetching)
        effective.sortDescriptors.clear();
    auto fetched = m_context->fetchObjects(effective);
    if (!fetched)
        return std::unexpected(fetched.error());
    if (!merge) {
        setContent(*fetched);
        return {};
    }
    QList<ObjectRef> content = m_content;
    const QSet<ObjectRef> present(content.cbegin(), content.cend());
    for (const ObjectRef& object : *fetched) {
        if (!present.contains(object))
            content.append(object);
    }
    setContent(std::move(content));
    return {};
}

void OGArrayController::removeDeletedObjects(const Notification& notification)
{
    if (m_content.isEmpty() || (m_context && notification.sender != m_context.data()))
        return;
    const ObjectSet deleted = notification.userInfo.value(ManagedObjectContext::DeletedObjectsKey).value<ObjectSet>();
    const bool meets = std::any_of(m_content.cbegin(), m_content.cend(),
                                   [&deleted](const ObjectRef& o) { return deleted.contains(o); });
    if (!meets)
        return;
    QList<ObjectRef> remaining;
    remaining.reserve(m_content.size());
    for (const ObjectRef& object : m_content) {
        if (!deleted.contains(object))
            remaining.append(object);
    }
    setContent(std::move(remaining));
}
