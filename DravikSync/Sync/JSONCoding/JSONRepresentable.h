#pragma once

#include "DravikSync/DravikSyncExport.h"

#include <QByteArray>
#include <QMetaType>
#include <memory>

// An object that writes itself as JSON (transactions, stored objects). Put one
// in a QVariant as a JSONRepresentablePtr and the writer embeds its bytes as
// they are.
class DRAVIKSYNC_EXPORT JSONRepresentable
{
public:
    virtual ~JSONRepresentable() = default;
    virtual QByteArray objectAsJson() const = 0;
};

using JSONRepresentablePtr = std::shared_ptr<const JSONRepresentable>;
Q_DECLARE_METATYPE(JSONRepresentablePtr)
