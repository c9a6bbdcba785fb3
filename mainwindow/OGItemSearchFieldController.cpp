#include "mainwindow/OGItemSearchFieldController.h"

#include "mainwindow/OGItemsArrayController.h"

#include <QLineEdit>

OGItemSearchFieldController::OGItemSearchFieldController(QObject* parent) : QObject(parent) {}

OGItemSearchFieldController::~OGItemSearchFieldController() = default;

void OGItemSearchFieldController::setCollectionsArrayController(OGCollectionsArrayController* controller)
{
    m_collectionsArrayController = controller;
}

void OGItemSearchFieldController::setItemsArrayController(OGItemsArrayController* controller)
{
    m_itemsArrayController = controller;
}

QLineEdit* OGItemSearchFieldController::searchField()
{
    if (!m_searchField)
        m_searchField = new QLineEdit;
    return m_searchField;
}

void OGItemSearchFieldController::awakeFromNib() {}

QString OGItemSearchFieldController::searchString() const
{
    return m_searchField ? m_searchField->text() : QString();
}

objectstore::ManagedObjectContext* OGItemSearchFieldController::managedObjectContext() const
{
    return m_itemsArrayController ? m_itemsArrayController->managedObjectContext() : nullptr;
}

void OGItemSearchFieldController::setSearchFilterIdentifier(const QString& identifier)
{
    m_searchFilterIdentifier = identifier;
}

bool OGItemSearchFieldController::isSearchFilterIdentifierEnabled(const QString&) const
{
    return true;
}

bool OGItemSearchFieldController::isSearchingContent() const
{
    return m_searchFilterIdentifier == AllIdentifier || m_searchFilterIdentifier == ContentsIdentifier;
}

bool OGItemSearchFieldController::isSearchingTagNames() const
{
    return m_searchFilterIdentifier == AllIdentifier || m_searchFilterIdentifier == TagIdentifier;
}

bool OGItemSearchFieldController::isSearchingLabelNames() const
{
    return m_searchFilterIdentifier == AllIdentifier || m_searchFilterIdentifier == LabelIdentifier;
}

void OGItemSearchFieldController::performSearchAfterDelay() {}

void OGItemSearchFieldController::performSearch() {}

void OGItemSearchFieldController::bindItemsArrayControllerToSearchResults()
{
    if (m_itemsArrayController)
        m_itemsArrayController->setContentBindingTarget(OGItemsArrayController::SearchResultsContentBindingTarget);
}

void OGItemSearchFieldController::relinquishItemsArrayControllerBinding()
{
    if (m_itemsArrayController)
        m_itemsArrayController->setContentBindingTarget(
            OGItemsArrayController::SelectedCollectionsContentBindingTarget);
}
