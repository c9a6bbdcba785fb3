#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace desktop {
class AutostartFolderWatcher;
}

// The programs the desktop opens at login (the user's autostart entries),
// for the open-at-login check box. Our own entry is
// "com.orlenwick.varnoth4.desktop"; an entry of any name that starts the
// same program counts as the program's login item.
class OGLoginItemsManager : public QObject
{
    Q_OBJECT

public:
    static inline const QString DidChangeNotification = QStringLiteral("OGLoginItemsDidChangeNotification");
    static inline const QString EntryFileName = QStringLiteral("com.orlenwick.varnoth4.desktop");
    // The argument that makes a start at login open the library minimised.
    static inline const QString HiddenArgument = QStringLiteral("--hidden");

    static OGLoginItemsManager* sharedManager();
    // For tests: forgets the shared manager (and its watch of the folder).
    static void resetSharedManager();
    ~OGLoginItemsManager() override;

    // Whether an entry that is not deleted ("Hidden=true") starts exactly
    // this path (no resolving of links or trailing slashes).
    bool hasLoginItemWithPath(const QString& path) const;
    // Adds the path as a login item, or only changes whether it starts
    // hidden when it is one already.
    void addLoginItemWithPath(const QString& path, bool hide);
    // Removes every entry that starts the path; nothing when there is none.
    void removeLoginItemWithPath(const QString& path);
    // The file of the first entry that starts the path; empty when none.
    QString loginItemWithPath(const QString& path) const;

private:
    OGLoginItemsManager();
    void sharedFileListChanged();

    std::unique_ptr<desktop::AutostartFolderWatcher> m_watcher;
};
