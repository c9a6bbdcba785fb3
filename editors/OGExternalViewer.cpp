#include "editors/OGExternalViewer.h"

#include "model/OGItem.h"

#include <QHash>

std::optional<desktop::DesktopApplication> OGExternalViewerForItem(const OGItem& item)
{
    // Asked afresh each time: the desktop's own index is kept in memory and
    // follows changes of the user's defaults while the program runs.
    return desktop::defaultApplicationForContentType(item.externalViewerContentType());
}

bool OGOpenFilesWithExternalViewers(const QList<std::shared_ptr<OGItem>>& items, const QList<QUrl>& files)
{
    Q_ASSERT(items.size() == files.size());
    bool allOpened = items.size() == files.size();
    QList<QString> order;
    QHash<QString, QList<QUrl>> filesByViewer;
    for (qsizetype i = 0; i < items.size() && i < files.size(); ++i) {
        const auto viewer = items.at(i) ? OGExternalViewerForItem(*items.at(i)) : std::nullopt;
        if (!viewer) {
            allOpened = false;
            continue;
        }
        if (!filesByViewer.contains(viewer->id))
            order.append(viewer->id);
        filesByViewer[viewer->id].append(files.at(i));
    }
    for (const QString& viewer : std::as_const(order))
        if (!desktop::launchApplication(viewer, filesByViewer.value(viewer)))
            allOpened = false;
    return allOpened;
}
