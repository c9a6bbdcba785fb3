#include "model/OGWebBookmark.h"

#include <QCoreApplication>

QString OGWebBookmark::kindString() const
{
    return QCoreApplication::translate("OGItem", "Bookmark");
}
