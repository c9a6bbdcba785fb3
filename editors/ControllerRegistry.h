#pragma once

#include <QString>
#include <QVariantList>

// The entries of a registry of controller classes, a property list of
// dictionaries among the resources. A missing or damaged registry gives no
// entries and a log line naming `description` ("editor", "inspector").
QVariantList readControllerRegistry(const QString& resource, const QString& description);
