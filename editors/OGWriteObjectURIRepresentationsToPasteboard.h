#pragma once

#include "platform/objectstore/ManagedObject.h"

#include <QList>

class QClipboard;

// Puts the links of these items or collections on the clipboard, replacing
// what it held: "x-varnoth-item://<uuid>" (or "x-varnoth-collection://")
// one per line as plain text and as a URI list, and each link with its name
// for browsers. An object without a name keeps its link, with an empty title.
// No clipboard given: the application's.
void OGWriteObjectURIRepresentationsToPasteboard(const QList<objectstore::ObjectRef>& objects,
                                                 QClipboard* clipboard = nullptr);
