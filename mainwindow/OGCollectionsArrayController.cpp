#include "mainwindow/OGCollectionsArrayController.h"

#include "appkit/OGExtendedTableView.h"
#include "model/OGCollection.h"

// Placeholder until the list is built: the main window can already hold it.

OGCollectionsArrayController::OGCollectionsArrayController(QObject* parent) : OGSortedArrayController({}, parent) {}

OGCollectionsArrayController::~OGCollectionsArrayController() = default;

void OGCollectionsArrayController::setTableView(OGExtendedTableView*) {}
OGExtendedTableView* OGCollectionsArrayController::tableView() const
{
    return nullptr;
}
void OGCollectionsArrayController::setItemsTableView(OGExtendedTableView*) {}
OGExtendedTableView* OGCollectionsArrayController::itemsTableView() const
{
    return nullptr;
}
void OGCollectionsArrayController::setSmartCollectionsMenuItem(QAction*) {}
void OGCollectionsArrayController::awakeFromNib() {}
OGCollection* OGCollectionsArrayController::library() const
{
    return nullptr;
}
OGCollection* OGCollectionsArrayController::trash() const
{
    return nullptr;
}
OGCollection* OGCollectionsArrayController::collectionAtArrangedObjectIndex(qsizetype)
{
    return nullptr;
}
int OGCollectionsArrayController::collectionKindAtArrangedObjectIndex(qsizetype)
{
    return 0;
}
int OGCollectionsArrayController::selectedCollectionsKind()
{
    return NoSelectionKind;
}
