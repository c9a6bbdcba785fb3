#pragma once

#include <QString>

// The name of the picture of an item kind (OGItem's kinds), as the items
// list and the inspector show it; unknown kinds get the generic document.
QString imageNameForItemKind(qint32 kind);
