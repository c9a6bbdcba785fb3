/*
 * Finds the target for a message by testing its properties against predicates in the order they
 * were added, and passes an unmatched message up to the parent. Predicates and targets lie in two
 * parallel vectors, so an index means the same entry in both and a change must touch both. The
 * climb through parents is recursive and needs a chain without cycles. The mutex covers the parent
 * pointer alone.
 */
#include "BLIP/Network/BLIP/BLIPDispatcher.h"

#include "BLIP/Network/BLIP/BLIPMessage.h"
#include "BLIP/Network/MYUtilities/MYLogging.h"
#include "BLIP/Network/MYUtilities/MYTarget.h"

void BLIPDispatcher::addTarget(const std::shared_ptr<MYTarget>& target, Predicate predicate)
{
    m_targets.push_back(target);
    m_predicates.push_back(std::move(predicate));
}

void BLIPDispatcher::addTarget(const std::shared_ptr<MYTarget>& target, const QString& value, const QString& key)
{
    addTarget(target, [value, key](const BLIPProperties::Dictionary& properties) {
        // A missing key yields a null string, which QString treats as equal to an empty one. The
        // contains test keeps a missing property from matching an empty value.
        return properties.value(key) == value && properties.contains(key);
    });
}

void BLIPDispatcher::removeTarget(const std::shared_ptr<MYTarget>& target)
{
    for (size_t i = 0; i < m_targets.size(); ++i) {
        // Equality by value lets a caller remove an entry with a newly built target equal to the
        // one added.
        if (m_targets[i] == target || (m_targets[i] && target && *m_targets[i] == *target)) {
            m_targets.erase(m_targets.begin() + qsizetype(i));
            m_predicates.erase(m_predicates.begin() + qsizetype(i));
            return;
        }
    }
}

bool BLIPDispatcher::dispatchMessage(BLIPMessage& message) const
{
    const BLIPProperties::Dictionary properties = message.properties()->allProperties();
    for (size_t i = 0; i < m_predicates.size(); ++i) {
        if (m_predicates[i](properties)) {
            // This copy keeps the target alive during the call, even if the handler removes it
            // from the dispatcher.
            const std::shared_ptr<MYTarget> target = m_targets[i];
            MYLOG_TO("BLIP", QStringLiteral("Dispatcher matched %1 -- calling %2")
                                 .arg(message.description(), target->description()));
            target->invokeWithSender(&message);
            // A match ends the search whatever the target returns, so a nested dispatcher that
            // finds nothing still counts as having taken the message.
            return true;
        }
    }
    const auto parent = this->parent();
    return parent ? parent->dispatchMessage(message) : false;
}

std::shared_ptr<MYTarget> BLIPDispatcher::asTarget()
{
    std::weak_ptr<BLIPDispatcher> weak = weak_from_this();
    return MYTarget::targetWithFunction(this, QStringLiteral("dispatchMessage:"), [weak](QObject* sender) {
        // The weak reference keeps the target from owning its dispatcher. Once that is gone, or if
        // the sender is no message, the answer is false.
        auto self = weak.lock();
        auto* message = qobject_cast<BLIPMessage*>(sender);
        return QVariant(self && message && self->dispatchMessage(*message));
    });
}

std::shared_ptr<BLIPDispatcher> BLIPDispatcher::parent() const
{
    // The copy is made under the lock, and the caller then uses the parent without holding it.
    QMutexLocker lock(&m_parentLock);
    return m_parent;
}

void BLIPDispatcher::setParent(const std::shared_ptr<BLIPDispatcher>& parent)
{
    QMutexLocker lock(&m_parentLock);
    m_parent = parent;
}
