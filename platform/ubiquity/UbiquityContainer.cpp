/*
 * Watches a shared folder and turns what happens there into an identity notification and calls to
 * registered presenters. File events and a repeating timer all lead to one rescan, which derives
 * the account token from the identity file, refreshes the watch list, and compares each
 * presenter's file with the state remembered for it. Because news comes from comparing snapshots,
 * an event needs no detail and a repeated one does no harm. The folder path is read from the user
 * defaults at each look, so a changed setting takes effect at the next rescan.
 */
#include "platform/ubiquity/UbiquityContainer.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/ubiquity/FileCoordinator.h"
#include "platform/ubiquity/FilePresenter.h"
#include "platform/ubiquity/UbiquityLogging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>

namespace {

// An identity file is a short text; a larger one is not ours.
constexpr qint64 IdentityFileLimit = 64 * 1024;

std::unique_ptr<UbiquityContainer>& sharedInstance()
{
    static std::unique_ptr<UbiquityContainer> instance;
    return instance;
}

} // namespace

UbiquityContainer::UbiquityContainer(UserDefaults& defaults, std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_clock(std::move(clock)), m_watcher(new QFileSystemWatcher(this))
{
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { rescan(); });
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { rescan(); });
    // Taken before the timer starts, so the first rescan compares with the state at construction
    // and an account already present is not announced as a change.
    m_token = currentIdentityToken();
    m_rescanTimer = m_clock->createTimer(Clock::TimerKind::Repeating, this, [this] { rescan(); });
    m_rescanTimer->start(RescanIntervalMs);
    updateWatches();
}

UbiquityContainer::~UbiquityContainer() = default;

UbiquityContainer& UbiquityContainer::shared()
{
    auto& instance = sharedInstance();
    if (!instance)
        instance = std::make_unique<UbiquityContainer>(UserDefaults::standardUserDefaults());
    return *instance;
}

void UbiquityContainer::resetShared()
{
    sharedInstance().reset();
}

QString UbiquityContainer::containerPath() const
{
    const QString folder = m_defaults.stringForKey(ContainerFolderKey);
    if (folder.isEmpty())
        return {};
    const QFileInfo info(folder);
    if (!info.isDir())
        return {};
    return QDir::cleanPath(info.absoluteFilePath());
}

QUrl UbiquityContainer::containerURL() const
{
    // Reads the identity file afresh, so the answer can be ahead of identityToken(), which moves
    // only with a rescan.
    if (!currentIdentityToken())
        return {};
    return QUrl::fromLocalFile(containerPath());
}

std::optional<QByteArray> UbiquityContainer::currentIdentityToken() const
{
    const QString folder = containerPath();
    if (folder.isEmpty())
        return std::nullopt;
    // Any failed read counts as signed out. Whitespace around the contents is dropped before
    // hashing, so "abc" and "abc" with a final newline give the same token.
    auto contents = FileCoordinator::read(folder + u'/' + IdentityFileName, IdentityFileLimit);
    if (!contents)
        return std::nullopt;
    // Derived, not the contents themselves: the token is opaque to its users.
    return QCryptographicHash::hash(contents->trimmed(), QCryptographicHash::Sha256).toHex();
}

void UbiquityContainer::addFilePresenter(FilePresenter* presenter)
{
    if (!presenter || m_presenters.contains(presenter))
        return;
    m_presenters.append(presenter);
    // The baseline for the next rescan: only what happens after registration is reported.
    m_states.insert(presenter, stateOf(presenter->presentedItemPath()));
    updateWatches();
}

void UbiquityContainer::removeFilePresenter(FilePresenter* presenter)
{
    m_presenters.removeAll(presenter);
    m_states.remove(presenter);
    updateWatches();
}

UbiquityContainer::FileState UbiquityContainer::stateOf(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {true, info.size(), info.lastModified().toMSecsSinceEpoch()};
}

void UbiquityContainer::rescan()
{
    const std::optional<QByteArray> token = currentIdentityToken();
    // Must be worked out before m_token is overwritten. A switch from one account to another sets
    // changed but not signedOut, so presenters hear no move for it.
    const bool signedOut = m_token && !token;
    const bool changed = token != m_token;
    m_token = token;
    updateWatches();

    // A presenter may remove itself (or others) while it is told.
    const QList<FilePresenter*> presenters = m_presenters;
    for (FilePresenter* presenter : presenters) {
        // The copy may hold a pointer whose presenter was removed, and perhaps destroyed, by an
        // earlier callback; it must not be dereferenced.
        if (!m_presenters.contains(presenter))
            continue;
        const FileState before = m_states.value(presenter);
        const FileState now = stateOf(presenter->presentedItemPath());
        // Stored before the callback: a rescan started from inside it does not report the same
        // event again, and a presenter that removes itself leaves no entry behind.
        m_states.insert(presenter, now);
        // At most one call per presenter, deletion first. If the folder vanishes with its files,
        // they are reported as deleted, not moved. A file that newly appears brings no call unless
        // the user signed out in the same scan.
        if (before.exists && !now.exists)
            presenter->accommodatePresentedItemDeletion();
        else if (now.exists && signedOut)
            presenter->presentedItemDidMove(QString());
        else if (before.exists && now.exists && !(before == now))
            presenter->presentedItemDidChange();
    }
    // Last: an observer may stop what uses this object.
    if (changed) {
        qCInfo(lcUbiquity) << "The identity of the shared folder changed:" << (token ? "signed in" : "signed out");
        NotificationCenter::defaultCenter().post(IdentityDidChangeNotification, this);
    }
}

void UbiquityContainer::updateWatches()
{
    QStringList wanted;
    const QString folder = m_defaults.stringForKey(ContainerFolderKey);
    if (!folder.isEmpty()) {
        const QFileInfo info(folder);
        // The parent too: the folder's own deletion is an event there.
        if (info.absoluteDir().exists())
            wanted << info.absolutePath();
        if (info.isDir()) {
            wanted << info.absoluteFilePath();
            const QString identity = info.absoluteFilePath() + u'/' + IdentityFileName;
            if (QFileInfo::exists(identity))
                wanted << identity;
        }
    }
    for (FilePresenter* presenter : std::as_const(m_presenters)) {
        const QFileInfo info(presenter->presentedItemPath());
        if (info.exists())
            wanted << info.absoluteFilePath();
        if (info.absoluteDir().exists())
            wanted << info.absolutePath();
    }
    wanted.removeDuplicates();
    // Asked of the watcher, not remembered here, because QFileSystemWatcher drops a path once it
    // is deleted; a file replaced by a new one then counts as fresh and is watched again. With A
    // and B watched and B and C wanted, A is removed, C added and B left alone.
    QStringList watched = m_watcher->files() + m_watcher->directories();
    QStringList stale;
    for (const QString& path : std::as_const(watched)) {
        if (!wanted.contains(path))
            stale << path;
    }
    if (!stale.isEmpty())
        m_watcher->removePaths(stale);
    QStringList fresh;
    for (const QString& path : std::as_const(wanted)) {
        if (!watched.contains(path))
            fresh << path;
    }
    if (!fresh.isEmpty())
        m_watcher->addPaths(fresh);
}
