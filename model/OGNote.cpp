#include "model/OGNote.h"

#include <QCoreApplication>

QString OGNote::kindString() const
{
    return QCoreApplication::translate("OGItem", "Note");
}
