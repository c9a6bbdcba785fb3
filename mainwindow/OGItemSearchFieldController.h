#pragma once

#include "mainwindow/OGItemSearchWorker.h"
#include "model/OGFetchDescriptor.h"

#include "platform/core/NotificationCenter.h"
#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/Predicate.h"
#include "platform/ui/Responder.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

class OGCollectionsArrayController;
class OGItemSearchFieldAutocompletingFieldEditor;
class OGItemsArrayController;
class QAction;
class QLineEdit;
class QMenu;
struct OGItemSearchAnswer;

namespace objectstore {
struct ChangeSet;
class ManagedObjectContext;
} // namespace objectstore

namespace ui {
class DeferredCall;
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

    // User defaults.
    static inline const QString ClearSearchStringWhenSwitchingCollectionsKey =
        QStringLiteral("OGClearSearchStringWhenSwitchingCollections");
    static inline const QString OlderClearFilterPredicateWhenSwitchingCollectionsKey =
        QStringLiteral("OGClearFilterPredicateWhenSwitchingCollections");
    static inline const QString UseSearchKitForContentSearchesKey = QStringLiteral("OGUseSearchKitForContentSearches");
    static inline const QString CompletionEnabledKey = QStringLiteral("OGItemSearchFieldCompletionEnabled");
    static inline const QString FilterIdentifierKey = QStringLiteral("OGItemSearchFieldControllerFilterIdentifier");
    static inline const QString LogSearchDurationsKey = QStringLiteral("OGItemSearchFieldControllerLogSearchDurations");
    // The table of the menu titles and the placeholder.
    static inline const QString StringsTable = QStringLiteral("OGMainViewerSearchField");
    static inline const QString ChangeSearchFilterIdentifierAction = QStringLiteral("changeSearchFilterIdentifier");

    // Registers the three defaults that are on, and carries the older
    // switching key over to its new name, once per process.
    static void registerDefaults();

    explicit OGItemSearchFieldController(QObject* parent = nullptr);
    ~OGItemSearchFieldController() override;

    // Set before awakeFromNib().
    void setCollectionsArrayController(OGCollectionsArrayController* controller);
    OGCollectionsArrayController* collectionsArrayController() const { return m_collectionsArrayController; }
    void setItemsArrayController(OGItemsArrayController* controller);
    OGItemsArrayController* itemsArrayController() const { return m_itemsArrayController; }

    // The field, made on first use; the window puts it in its toolbar.
    QLineEdit* searchField();
    // The same field, which completes tag and label names.
    OGItemSearchFieldAutocompletingFieldEditor* fieldEditor();
    // The menu of what to search in, behind the field's magnifier.
    QMenu* searchFilterMenu() const { return m_menu; }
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
    bool searchFieldCompletionEnabled() const { return m_searchFieldCompletionEnabled; }
    bool useSearchKitForContentSearches() const { return m_useSearchKitForContentSearches; }
    // The menu's action: the placeholder names the item, then its identifier is taken.
    void changeSearchFilterIdentifier(QAction* item);

    bool performAction(const QString& action, QObject* sender) override;
    bool validateItem(ui::ValidatedItem& item) override;

    // The field's action: a search after the delay its length asks for.
    void performSearchAfterDelay();
    // A search now.
    void performSearch();

    // Whether a search is scheduled or waiting for its answer.
    bool isSearchPending() const;
    bool isSearching() const;
    // The words of the search string as searched: split at white space,
    // each once ignoring case.
    static QStringList searchWords(const QString& searchString);
    // The pause before a search of a string this long.
    static int searchDelayMilliseconds(qsizetype length);

    // The items that matched, and the items the search ran over (read from
    // the selected collections when asked for).
    const QList<objectstore::ManagedObjectID>& searchResults() const { return m_searchResults; }
    // Values of the keys the items list asked for, read with the results
    // off the main thread, in the order of the results; none once the
    // results differ from what the worker answered.
    const std::shared_ptr<const OGItemSearchValues>& searchResultValues() const { return m_searchResultValues; }
    // The sort descriptors those values are known to be in the order of.
    const QList<objectstore::SortDescriptor>& searchResultValuesArrangedBy() const
    {
        return m_searchResultValuesArrangedBy;
    }
    const QList<objectstore::ManagedObjectID>& targetObjects() const;
    // How many items the search runs over: known without reading them while
    // the list shows the collections, and answered by the worker otherwise.
    qsizetype targetObjectCount() const;
    // Changes of the results; each announces searchResultsChanged.
    void setSearchResults(const QList<objectstore::ManagedObjectID>& results);
    void addSearchResults(const QList<objectstore::ManagedObjectID>& results);
    void removeSearchResults(const QList<objectstore::ManagedObjectID>& results);
    void intersectSearchResults(const QList<objectstore::ManagedObjectID>& results);

    OGItemSearchWorker* worker() const { return m_worker.get(); }
    // Seconds the last search took from its start to its results.
    double lastSearchDuration() const { return m_lastSearchDuration; }

    void bindItemsArrayControllerToSearchResults();
    void relinquishItemsArrayControllerBinding();

signals:
    void searchResultsChanged();
    void searchFilterIdentifierChanged();
    // A search went to the worker, and its answer reached the list.
    void searchDidStart();
    void searchDidFinish();

private:
    // What one filter identifier searches and what keeps its results current.
    struct Filter
    {
        std::optional<objectstore::Predicate> predicate;
        std::shared_ptr<const OGFetchDescriptor> descriptor;
        // "contents" alone: one query of the index for all words.
        bool contentsOnly = false;
        // "all": the contents of each word beside the descriptor.
        bool contentsOfEachWord = false;
        QSet<QString> searchEntities;
        QSet<QString> autosaveEntities;
        QStringList indexIdentifiers;
    };

    void setupSearchField();
    void buildFilters();
    void buildMenu();
    void searchFinished(const OGItemSearchAnswer& answer);
    void firstMatchesFound(const OGItemSearchAnswer& answer);
    void contextObjectsDidChange(const objectstore::ChangeSet& changes);
    void searchIndexDidUpdate(const void* index);
    void selectedCollectionsDidChange();
    void contentBindingTargetDidChange();
    void autosave();
    void clearTargetObjects();
    // The selected collections' one query, when they combine into one.
    std::optional<objectstore::Predicate> targetPredicate() const;
    QList<objectstore::ManagedObjectID> computeTargetObjects() const;
    bool isEntityOf(const objectstore::ManagedObjectID& id, const QSet<QString>& entities) const;
    void watchContext();
    void setResultsAndAnnounce(QList<objectstore::ManagedObjectID> results,
                               std::shared_ptr<const OGItemSearchValues> values = {},
                               QList<objectstore::SortDescriptor> valuesArrangedBy = {});

    QPointer<OGCollectionsArrayController> m_collectionsArrayController;
    QPointer<OGItemsArrayController> m_itemsArrayController;
    QPointer<QLineEdit> m_searchField;
    QString m_searchFilterIdentifier;
    QList<objectstore::ManagedObjectID> m_searchResults;
    std::shared_ptr<const OGItemSearchValues> m_searchResultValues;
    QList<objectstore::SortDescriptor> m_searchResultValuesArrangedBy;
    mutable QList<objectstore::ManagedObjectID> m_targetObjects;
    mutable bool m_targetObjectsValid = false;
    qsizetype m_targetObjectCount = -1;

    bool m_searchFieldCompletionEnabled = true;
    bool m_useSearchKitForContentSearches = true;
    bool m_awake = false;
    QHash<QString, Filter> m_filters;
    QMenu* m_menu = nullptr;
    QAction* m_menuAction = nullptr;
    std::unique_ptr<OGItemSearchWorker> m_worker;
    std::unique_ptr<ui::DeferredCall> m_scheduledSearch;
    std::unique_ptr<ui::DeferredCall> m_scheduledAutosave;
    QMetaObject::Connection m_contextConnection;
    QPointer<objectstore::ManagedObjectContext> m_watchedContext;
    NotificationCenter::Token m_indexObservation;
    // The running search: its words, its predicate and when it started.
    QStringList m_runningWords;
    std::optional<objectstore::Predicate> m_runningPredicate;
    std::optional<objectstore::Predicate> m_runningTargetPredicate;
    QSet<objectstore::ManagedObjectID> m_runningTargetIDs;
    bool m_runningContentsOnly = false;
    QSet<objectstore::ManagedObjectID> m_runningPendingIDs;
    QElapsedTimer m_searchClock;
    double m_lastSearchDuration = 0;
};
