#pragma once

#include "platform/objectstore/Value.h"

#include <QString>
#include <functional>

namespace objectstore {

// One report to an observer of a key or key path of a stored object.
struct KeyValueChange
{
    enum Option { New = 1, Old = 2, Initial = 4, Prior = 8 };
    ManagedObject* object = nullptr; // the observed object
    QString keyPath;
    Value oldValue;
    Value newValue;
    // Before the change (only with the Prior option); newValue is then unset.
    bool isPrior = false;
};

using KeyValueObserver = std::function<void(const KeyValueChange&)>;
using ObservationToken = quint64;

} // namespace objectstore
