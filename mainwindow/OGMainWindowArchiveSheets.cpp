// The main window's commands that open the new image and web archive
// sheets. The sheets live among the editors and know nothing of this
// window: each is given the add operation to call when the user adds.
#include "mainwindow/OGMainWindowController.h"

#include "editors/OGNewImageArchiveWindowController.h"
#include "editors/OGNewWebArchiveWindowController.h"

#include <QPointer>

void OGMainWindowController::registerArchiveSheetCommands()
{
    handleAction(QStringLiteral("addImageArchive"), [this](QObject*) { addImageArchive(); });
    handleAction(QStringLiteral("addWebArchive"), [this](QObject*) { addWebArchive(); });
}

void OGMainWindowController::addImageArchive()
{
    QPointer<OGMainWindowController> self(this);
    OGNewImageArchiveWindowController::beginNewImageArchiveSheet(
        window(), [self](const QString& name, const QByteArray& imageData, const QString& imageType) {
            if (self)
                self->addImageArchiveWithName(name, imageData, imageType);
        });
}

void OGMainWindowController::addWebArchive()
{
    QPointer<OGMainWindowController> self(this);
    OGNewWebArchiveWindowController::beginNewWebArchiveSheet(window(),
                                                             [self](const QString& name, const QString& location) {
                                                                 if (self)
                                                                     self->addWebArchiveWithName(name, location);
                                                             });
}
