#include "model/OGPassword.h"

#include <QCoreApplication>

QString OGPassword::kindString() const
{
    return QCoreApplication::translate("OGItem", "Password");
}
