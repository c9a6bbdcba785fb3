#pragma once

#include "platform/objectstore/Value.h"

#include <QStringView>
#include <optional>

namespace objectstore {

class ManagedObject;

// Keys an entity class computes rather than stores ("hidden" of a
// collection), for predicates and sort descriptors evaluated in memory,
// where a stored object answers its modelled properties only. The resolver
// answers nullopt for keys it does not compute; it must not raise and must
// not change the object, and may run on any thread that evaluates a
// predicate over objects of its own context.
using ComputedValueResolver = std::optional<Value> (*)(const ManagedObject& object, QStringView key);

// One resolver for the process; the model installs its own. Safe to call
// while other threads evaluate predicates.
void setComputedValueResolver(ComputedValueResolver resolver);
// The value the installed resolver gives; nullopt without one.
std::optional<Value> computedValue(const ManagedObject& object, QStringView key);

} // namespace objectstore
