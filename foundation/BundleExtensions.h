#pragma once

#include <QString>
#include <optional>

// Auxiliary programs ship inside the application's own folder, laid out as
// the Mac bundle was, so that the installer can replace the application as
// one folder: <bundle>/Contents/Helpers and <bundle>/Contents/Library/LoginItems.

// The folder of the running program (QCoreApplication's application directory).
QString mainBundlePath();

QString helperPath(const QString& bundlePath);
QString loginItemPath(const QString& bundlePath);

// The path of the named program in the helpers (login items) folder, with
// "." and `type` appended when `type` is not empty; nothing when the name is
// empty or nothing exists there. The index tool of the website export and
// the Quick Input helper are found this way.
std::optional<QString> pathForHelper(const QString& name, const QString& type = {},
                                     const QString& bundlePath = mainBundlePath());
std::optional<QString> pathForLoginItem(const QString& name, const QString& type = {},
                                        const QString& bundlePath = mainBundlePath());
