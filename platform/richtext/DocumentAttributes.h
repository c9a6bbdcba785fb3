#pragma once

#include <QMarginsF>
#include <QSizeF>
#include <optional>

// Page settings that travel with a rich-text document, in points.
struct DocumentAttributes
{
    std::optional<QMarginsF> margins; // left, top, right, bottom
    std::optional<QSizeF> paperSize;

    bool operator==(const DocumentAttributes&) const = default;
};
