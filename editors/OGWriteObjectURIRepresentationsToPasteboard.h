#pragma once

#include "platform/objectstore/ManagedObject.h"

#include <QList>

class QClipboard;
class QMimeData;

// Puts the links of these items or collections on the clipboard, replacing
// what it held: "x-varnoth-item://<uuid>" (or "x-varnoth-collection://")
// one per line as plain text and as a URI list, and each link with its name
// for browsers. An object without a name keeps its link, with an empty title.
// No clipboard given: the application's. Returns false, leaving the
// clipboard as it was, when none of the objects has a link.
bool OGWriteObjectURIRepresentationsToPasteboard(const QList<objectstore::ObjectRef>& objects,
                                                 QClipboard* clipboard = nullptr);

// The same data, for a drag or a clipboard of the caller's: the formats
// written, or none when no object has a link.
//   text/plain                    the links, one per line ("\n")
//   text/uri-list                 the links, each line ended by CRLF
//   text/x-moz-url                link and title on alternate lines, UTF-16 in
//                                 the machine's byte order without a byte-order
//                                 mark, as Firefox writes it and Firefox and
//                                 Chromium read it (Chromium takes the first
//                                 pair only)
//   WebURLsWithTitlesPboardType   our own list: links and titles as two arrays
//   public.url, public.url-name   the link and its title, when there is one object
QMimeData* OGObjectURIRepresentationsMimeData(const QList<objectstore::ObjectRef>& objects);
