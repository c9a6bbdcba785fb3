#include "model/OGPDFArchive.h"

#include <QCoreApplication>

QString OGPDFArchive::kindString() const
{
    return QCoreApplication::translate("OGItem", "PDF Archive");
}
