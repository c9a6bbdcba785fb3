/*
 * Finds, adds and removes the autostart entries that start a given program, and tells the rest of
 * the program when their folder changes. No list is kept: each query reads the entries again, and
 * the watcher's signal becomes a notification posted from the event loop.
 */
#include "shell/OGLoginItemsManager.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/SharedInstance.h"
#include "platform/desktop/AutostartEntries.h"
#include "shell/ShellLogging.h"

#include <QFile>
#include <QTimer>

namespace loginitems {

constinit SharedInstance<OGLoginItemsManager> sharedLoginItemsManager;

} // namespace loginitems

OGLoginItemsManager* OGLoginItemsManager::sharedManager()
{
    // The constructor is private, so std::make_unique could not call it; this lambda, inside a
    // member, can.
    return loginitems::sharedLoginItemsManager.get(
        [] { return std::unique_ptr<OGLoginItemsManager>(new OGLoginItemsManager); });
}

void OGLoginItemsManager::resetSharedManager()
{
    loginitems::sharedLoginItemsManager.reset();
}

OGLoginItemsManager::OGLoginItemsManager() : m_watcher(std::make_unique<desktop::AutostartFolderWatcher>())
{
    connect(m_watcher.get(), &desktop::AutostartFolderWatcher::changed, this,
            &OGLoginItemsManager::sharedFileListChanged);
}

OGLoginItemsManager::~OGLoginItemsManager() = default;

void OGLoginItemsManager::sharedFileListChanged()
{
    // Posted on a later turn, once the folder has settled; the timer dies
    // with the manager.
    QTimer::singleShot(0, this, [this] { NotificationCenter::defaultCenter().post(DidChangeNotification, this); });
}

QString OGLoginItemsManager::loginItemWithPath(const QString& path) const
{
    if (path.isEmpty())
        return {};
    for (const desktop::AutostartEntry& entry : desktop::autostartEntries()) {
        // The first argument is the program, so options after it do not matter: "/opt/x --hidden"
        // matches "/opt/x", but "/opt/x/" does not.
        if (!entry.hidden && !entry.arguments.isEmpty() && entry.arguments.first() == path)
            return entry.filePath;
    }
    return {};
}

bool OGLoginItemsManager::hasLoginItemWithPath(const QString& path) const
{
    return !loginItemWithPath(path).isEmpty();
}

void OGLoginItemsManager::addLoginItemWithPath(const QString& path, bool hide)
{
    QStringList arguments{path};
    if (hide)
        arguments << HiddenArgument;
    const QString existing = loginItemWithPath(path);
    // An entry found under another file name has its command replaced, so the program does not end
    // up with two entries and start twice.
    const auto written = existing.isEmpty()
                             ? desktop::writeAutostartEntry(EntryFileName, QStringLiteral("Varnoth"), arguments)
                             : desktop::replaceAutostartCommand(existing, arguments);
    if (!written)
        qCWarning(lcShell) << "The login item could not be saved:" << written.error().localizedDescription();
}

void OGLoginItemsManager::removeLoginItemWithPath(const QString& path)
{
    // Goes on past the first match, since a duplicate left behind would still start the program.
    for (const desktop::AutostartEntry& entry : desktop::autostartEntries()) {
        if (!entry.hidden && !entry.arguments.isEmpty() && entry.arguments.first() == path)
            QFile::remove(entry.filePath);
    }
}
