#include "model/OGWebArchive.h"

#include <QCoreApplication>

QString OGWebArchive::kindString() const
{
    return QCoreApplication::translate("OGItem", "Web Archive");
}
