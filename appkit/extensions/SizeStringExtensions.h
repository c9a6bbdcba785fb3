#pragma once

#include <QSizeF>
#include <QString>
#include <optional>

// "{width, height}": the form property-list registries write sizes in.
// nullopt for anything else.
std::optional<QSizeF> OGSizeFromString(const QString& text);
