#pragma once

#include <QMetaType>
#include <QVariant>

namespace ui {

// What a controller's key path answers when it has no single value to give:
// nothing selected, selected objects that disagree, or a key the selection
// does not have. It travels in a QVariant, so a binding can tell it from a
// value and show the matching placeholder.
enum class Marker {
    NoSelection,
    MultipleValues,
    NotApplicable,
};

} // namespace ui

// Declared before any QVariant use of it below.
Q_DECLARE_METATYPE(ui::Marker)

namespace ui {

inline QVariant markerValue(Marker marker)
{
    return QVariant::fromValue(marker);
}

inline bool isMarker(const QVariant& value)
{
    return value.metaType() == QMetaType::fromType<Marker>();
}

inline bool isMarker(const QVariant& value, Marker marker)
{
    return isMarker(value) && value.value<Marker>() == marker;
}

} // namespace ui
