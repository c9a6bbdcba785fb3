#include "model/OGImageArchive.h"

#include <QCoreApplication>

QString OGImageArchive::kindString() const
{
    return QCoreApplication::translate("OGItem", "Image");
}
