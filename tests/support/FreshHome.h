#pragma once

#include "platform/keychain/Keychain.h"

#include <QDir>
#include <QTemporaryDir>

// Moves the test's HOME and XDG_DATA_HOME into `root` and the keychain into a
// file there, so that a case starts with no library and no stored keys. The
// caller closes the library first; false when the folders cannot be made.
inline bool moveToFreshHome(const QTemporaryDir& root)
{
    if (!root.isValid() || !QDir().mkpath(root.filePath(QStringLiteral("home"))))
        return false;
    qputenv("HOME", root.filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toUtf8());
    qputenv(Keychain::BackendVariable, "file");
    Keychain::resetShared(Keychain::BackendChoice::File);
    return true;
}
