#include "model/OGSerialNumber.h"

#include <QCoreApplication>

QString OGSerialNumber::kindString() const
{
    return QCoreApplication::translate("OGItem", "Serial Number");
}
