#pragma once

#include "platform/core/Error.h"

#include <QVariantMap>
#include <expected>
#include <functional>
#include <memory>

class OGLockFile;

// The lock of the application data folder (".Varnoth.lock" inside it), taken
// at start-up before the store is opened and released at quit. The
// application controller drives it; the offer to break a live holder's lock
// is the user's choice, asked through `shouldBreak`.
class OGApplicationDataLock
{
public:
    static constexpr qint64 LockedErrorCode = 255;
    // Of OGErrorDomain, with the POSIX error as the underlying one: the data
    // folder refuses new files (no permission, read-only, full), or the lock
    // of a copy that is gone cannot be removed. Neither is another copy.
    static constexpr qint64 DataFolderNotWritableErrorCode = 4100;
    static constexpr qint64 StaleLockNotRemovableErrorCode = 4101;
    static inline const QString DissenterKey = QStringLiteral("dissenter");

    // Takes the lock. A live holder: `shouldBreak` (when given) is asked with
    // its description; when it agrees the lock is broken and taken again. A
    // refusal is the Cocoa error 255 with the holder's description under
    // "dissenter"; a folder that cannot be written or a stale lock that cannot
    // be removed is one of the two errors above.
    static std::expected<void, Error> acquire(std::function<bool(const QVariantMap& holder)> shouldBreak = {});
    // Releases the lock at quit; never raises. Nothing held: nothing to do.
    static std::expected<void, Error> release();
    static bool isHeld();
};
