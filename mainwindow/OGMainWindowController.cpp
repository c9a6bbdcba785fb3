#include "mainwindow/OGMainWindowController.h"

#include "platform/objectstore/ManagedObjectContext.h"

#include <QMainWindow>
#include <QMenuBar>

// Placeholder until the window is built: an empty window the shell can show.

namespace {
OGMainWindowController* sharedController = nullptr;
}

OGMainWindowController* OGMainWindowController::sharedMainWindowController()
{
    return sharedController;
}

OGMainWindowController*
OGMainWindowController::createSharedMainWindowController(objectstore::ManagedObjectContext* context)
{
    if (!sharedController)
        sharedController = new OGMainWindowController(context);
    return sharedController;
}

void OGMainWindowController::destroySharedMainWindowController()
{
    delete sharedController;
    sharedController = nullptr;
}

OGMainWindowController::OGMainWindowController(objectstore::ManagedObjectContext* context, QObject* parent)
    : OGToolbarWindowController(parent), m_context(context)
{
}

OGMainWindowController::~OGMainWindowController()
{
    if (sharedController == this)
        sharedController = nullptr;
}

void OGMainWindowController::setMenuBar(QMenuBar* menuBar)
{
    window()->setMenuBar(menuBar);
}

void OGMainWindowController::showWindow()
{
    window()->show();
    window()->raise();
    window()->activateWindow();
}

std::expected<void, Error> OGMainWindowController::save()
{
    if (!m_context->hasChanges())
        return {};
    return m_context->save();
}

bool OGMainWindowController::canSave() const
{
    return m_context->hasChanges();
}

void OGMainWindowController::revealItemsWithObjectIDs(const QList<objectstore::ManagedObjectID>&) {}
void OGMainWindowController::revealCollectionsWithObjectIDs(const QList<objectstore::ManagedObjectID>&) {}

QString OGMainWindowController::toolbarConfigurationName() const
{
    return {};
}
