/*
 * Turns two kinds of notice into the one changed() signal. Watcher notices about the zone file or
 * its folder go through check(), which passes them on only if the fingerprint differs from the
 * stored one. A LocaleChange event of the application is passed on directly by eventFilter().
 */
#include "appkit/extensions/OGSystemDateSettings.h"

#include "platform/core/SharedInstance.h"
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>

namespace {
constinit SharedInstance<OGSystemDateSettings> sharedSettings;
} // namespace

OGSystemDateSettings* OGSystemDateSettings::shared()
{
    // Ends with the other shared services, while the application it watches lives.
    return sharedSettings.get([] { return std::unique_ptr<OGSystemDateSettings>(new OGSystemDateSettings); });
}

OGSystemDateSettings::OGSystemDateSettings()
    : QObject(QCoreApplication::instance()), m_watcher(new QFileSystemWatcher(this))
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &OGSystemDateSettings::check);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &OGSystemDateSettings::check);
    setTimeZoneFile(QStringLiteral("/etc/localtime"));
}

void OGSystemDateSettings::setTimeZoneFile(const QString& path)
{
    // Qt warns when removePaths() gets an empty list, hence the tests.
    if (!m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
    if (!m_watcher->directories().isEmpty())
        m_watcher->removePaths(m_watcher->directories());
    m_path = path;
    // The starting point for check(), so that switching files does not itself count as a change.
    m_fingerprint = fingerprint();
    watch();
}

void OGSystemDateSettings::watch()
{
    // The zone is changed by replacing the file (a new link), which ends a
    // watch on the old one: the folder is watched too, and the file again
    // after each change.
    const QFileInfo info(m_path);
    const QString folder = info.absolutePath();
    if (!m_watcher->directories().contains(folder) && QFileInfo::exists(folder))
        m_watcher->addPath(folder);
    if (!m_watcher->files().contains(m_path) && info.exists())
        m_watcher->addPath(m_path);
}

QByteArray OGSystemDateSettings::fingerprint() const
{
    const QFileInfo info(m_path);
    // A missing file, or a link to nothing, reads as empty, so both its going and its return
    // differ from the stored value.
    if (!info.exists())
        return QByteArray();
    const QFileInfo target(info.canonicalFilePath());
    return (info.symLinkTarget() + QLatin1Char('|') + QString::number(target.size()) + QLatin1Char('|')
            + QString::number(target.lastModified().toMSecsSinceEpoch()) + QLatin1Char('|')
            + QString::number(info.lastModified().toMSecsSinceEpoch()))
        .toUtf8();
}

void OGSystemDateSettings::check()
{
    // Comes before the comparison because a replaced file must be watched again even if its
    // fingerprint turns out equal.
    watch();
    const QByteArray now = fingerprint();
    // The folder also reports changes to its other entries, which end here.
    if (now == m_fingerprint)
        return;
    // Stored before the signal, so a slot that leads back here finds nothing new.
    m_fingerprint = now;
    Q_EMIT changed();
}

bool OGSystemDateSettings::eventFilter(QObject* watched, QEvent* event)
{
    // A filter on the application object sees other objects' events too, hence the test of the
    // receiver.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange)
        Q_EMIT changed();
    return QObject::eventFilter(watched, event);
}
