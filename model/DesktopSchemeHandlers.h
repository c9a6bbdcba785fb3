#pragma once

#include <QString>

// Whether the desktop has an application for URLs of `scheme` (lower case),
// read from the freedesktop.org files under the XDG folders, as xdg-open
// would choose one: a default application for "x-scheme-handler/<scheme>" in
// a mimeapps.list whose desktop entry exists and whose program can run, an
// entry for the type in a defaults.list or mimeinfo.cache, or a desktop entry
// that lists the type among its MimeType values.
bool desktopHasHandlerForScheme(const QString& scheme);
