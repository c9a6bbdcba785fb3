#include "editors/OGWriteObjectURIRepresentationsToPasteboard.h"

void OGWriteObjectURIRepresentationsToPasteboard(const QList<objectstore::ObjectRef>&, QClipboard*) {}
