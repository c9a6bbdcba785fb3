#pragma once

#include "BLIP/Network/BLIP/BLIPProperties.h"

#include <QMutex>
#include <functional>
#include <memory>
#include <vector>

class BLIPMessage;
class MYTarget;

// Routes incoming requests to targets by predicates on their properties, in
// the order the targets were added; a parent decides what none matches.
class BLIPDispatcher : public std::enable_shared_from_this<BLIPDispatcher>
{
public:
    using Predicate = std::function<bool(const BLIPProperties::Dictionary& properties)>;

    void addTarget(const std::shared_ptr<MYTarget>& target, Predicate predicate);
    // The predicate "the property `key` equals `value`".
    void addTarget(const std::shared_ptr<MYTarget>& target, const QString& value, const QString& key);
    // Removes the first entry with that target (compared by its actions).
    void removeTarget(const std::shared_ptr<MYTarget>& target);

    // Calls the first matching target with the message; answers whether one
    // took it. Exceptions of the target pass to the caller (the connection
    // answers them with error 501).
    bool dispatchMessage(BLIPMessage& message) const;
    // A target that dispatches through this dispatcher.
    std::shared_ptr<MYTarget> asTarget();

    std::shared_ptr<BLIPDispatcher> parent() const;
    void setParent(const std::shared_ptr<BLIPDispatcher>& parent);

private:
    std::vector<Predicate> m_predicates;
    std::vector<std::shared_ptr<MYTarget>> m_targets;
    std::shared_ptr<BLIPDispatcher> m_parent;
    mutable QMutex m_parentLock;
};
