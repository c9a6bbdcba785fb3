#pragma once

#include "platform/objectstore/ManagedObjectID.h"
#include "platform/ui/Responder.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class OGCollectionsArrayController;
class OGItemsArrayController;
class QLineEdit;
class QMenu;

namespace objectstore {
class ManagedObjectContext;
}

// The search field of the library window's toolbar. The user picks what to
// search in (everything, comments, contents, label, name or tag) from the
// field's menu and types words; after a short delay the items list shows
// only the items of the selected collections that match every word. The
// search runs off the interface's thread and answers object IDs, which the
// items list takes in one step.
class OGItemSearchFieldController : public QObject, public ui::Responder
{
    Q_OBJECT

public:
    // Filter identifiers.
    static inline const QString AllIdentifier = QStringLiteral("all");
    static inline const QString CommentsIdentifier = QStringLiteral("comments");
    static inline const QString ContentsIdentifier = QStringLiteral("contents");
    static inline const QString LabelIdentifier = QStringLiteral("label");
    static inline const QString NameIdentifier = QStringLiteral("name");
    static inline const QString TagIdentifier = QStringLiteral("tag");

    explicit OGItemSearchFieldController(QObject* parent = nullptr);
    ~OGItemSearchFieldController() override;

    // Set before awakeFromNib().
    void setCollectionsArrayController(OGCollectionsArrayController* controller);
    OGCollectionsArrayController* collectionsArrayController() const { return m_collectionsArrayController; }
    void setItemsArrayController(OGItemsArrayController* controller);
    OGItemsArrayController* itemsArrayController() const { return m_itemsArrayController; }

    // The field, made on first use; the window puts it in its toolbar.
    QLineEdit* searchField();
    // Sets up the field, its menu and the observations.
    void awakeFromNib();

    QString searchString() const;
    objectstore::ManagedObjectContext* managedObjectContext() const;

    QString searchFilterIdentifier() const { return m_searchFilterIdentifier; }
    void setSearchFilterIdentifier(const QString& identifier);
    bool isSearchFilterIdentifierEnabled(const QString& identifier) const;
    bool isSearchingContent() const;
    bool isSearchingTagNames() const;
    bool isSearchingLabelNames() const;

    // The field's action: a search after the delay its length asks for.
    void performSearchAfterDelay();
    // A search now.
    void performSearch();

    // The items that matched, and the items the search ran over.
    const QList<objectstore::ManagedObjectID>& searchResults() const { return m_searchResults; }
    const QList<objectstore::ManagedObjectID>& targetObjects() const { return m_targetObjects; }

    void bindItemsArrayControllerToSearchResults();
    void relinquishItemsArrayControllerBinding();

signals:
    void searchResultsChanged();
    void searchFilterIdentifierChanged();

private:
    QPointer<OGCollectionsArrayController> m_collectionsArrayController;
    QPointer<OGItemsArrayController> m_itemsArrayController;
    QPointer<QLineEdit> m_searchField;
    QString m_searchFilterIdentifier;
    QList<objectstore::ManagedObjectID> m_searchResults;
    QList<objectstore::ManagedObjectID> m_targetObjects;
};
