#pragma once

#include <QIcon>
#include <QString>

namespace ui {

// The application's images by name.
namespace Images {

// The desktop theme's icon for the names the theme has ("TrashIcon" is
// user-trash, "GenericFolderIcon" folder, "AlertCautionIcon" dialog-warning,
// ...), else ours: "<name>.png" in the "images:" search path (":/images",
// where resources/images/ is compiled), with "<name>_small.png" as the small
// size of the same icon. A null icon when neither has it.
QIcon named(const QString& name);

// The freedesktop icon name standing for one of our names, or an empty string.
QString themeName(const QString& name);

} // namespace Images

} // namespace ui
