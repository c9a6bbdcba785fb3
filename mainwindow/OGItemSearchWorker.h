#pragma once

#include "mainwindow/OGGenerationWorker.h"
#include "model/OGFetchDescriptor.h"

#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObjectID.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/Predicate.h"
#include "platform/objectstore/SortDescriptor.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

// One search of the items list, as the search field hands it to the worker:
// nothing in it belongs to a context, so it crosses threads as it is.
struct OGItemSearchRequest
{
    // How the text records take part.
    enum class ContentSearch {
        // Not at all.
        None,
        // Each word on its own, OR-ed with the word's predicate ("all").
        EachWord,
        // All words in one query of the content index: the answer is the result ("contents").
        AllWords,
    };

    quint64 generation = 0;
    // Distinct, non-empty, in the order typed; combined with AND.
    QStringList words;
    // Over items, "$searchTerm" being the word.
    std::optional<objectstore::Predicate> predicate;
    // Evaluated in the worker's context for each word ("searchTerm"); answers item IDs.
    std::shared_ptr<const OGFetchDescriptor> descriptor;
    ContentSearch contentSearch = ContentSearch::None;
    // The registry name of the content index; none searches the text records
    // with a plain store query instead.
    QString contentIndexIdentifier;
    // Carries the index's answer (text records) over to their items.
    QString contentTransformerName = QStringLiteral("OGBlobStringRepToItemManagedValueTransformer");
    // The items searched: the selected collections' query when they combine
    // into one, else their item IDs.
    std::optional<objectstore::Predicate> targetPredicate;
    QList<objectstore::ManagedObjectID> targetIDs;
    // Items with unsaved changes in the asking context: the worker cannot see
    // those changes, so it says for each which words its descriptors matched,
    // and the asker judges the rest from the objects as they are.
    QList<objectstore::ManagedObjectID> pendingIDs;
    // What the list that shows the answer sorts and filters by: the worker
    // reads these values with the IDs and answers in this order, so that
    // the list has nothing left to read or sort on the main thread.
    QStringList valueKeys;
    QList<objectstore::SortDescriptor> sortDescriptors;
    // When above 0, a first part of the answer (at most this many items, the
    // first in the list's order) comes before the whole one where a quick
    // query can find it: a long answer starts to show at once.
    int firstMatchesLimit = 0;
    // Whether the answer says how many items the search ran over.
    bool countsTargets = false;
};

// Values of the answer's items by key, each column in the order of the
// answer's matches and normalised for comparison, as a list takes them.
using OGItemSearchValues = QHash<QString, std::vector<QVariant>>;

struct OGItemSearchAnswer
{
    quint64 generation = 0;
    // A first part of the answer: the whole one follows.
    bool partial = false;
    // How many items the search ran over, when asked; else -1.
    qint64 targetCount = -1;
    QList<objectstore::ManagedObjectID> matches;
    // The values of the stored ones of the request's valueKeys.
    std::shared_ptr<const OGItemSearchValues> values;
    // The sort descriptors the values (and matches) are in the order of, as
    // the list compares them; empty when not known to be.
    QList<objectstore::SortDescriptor> valuesArrangedBy;
    // Bit i: the descriptors matched word i for this pending item.
    QHash<objectstore::ManagedObjectID, quint64> pendingDescriptorMatches;
    std::optional<Error> error;
};

Q_DECLARE_METATYPE(OGItemSearchAnswer)

// Runs the searches of the items list on a thread of its own, in a context
// of its own on the library's coordinator, so that typing never waits for
// the store or the content index. At most one search runs: a new one, or
// cancel(), abandons the one before, whose answer is never delivered.
class OGItemSearchWorker : public OGGenerationWorker
{
    Q_OBJECT

public:
    explicit OGItemSearchWorker(std::shared_ptr<objectstore::PersistentStoreCoordinator> coordinator,
                                QObject* parent = nullptr);
    ~OGItemSearchWorker() override;

    void search(OGItemSearchRequest request);
    void cancel();
    bool isSearching() const { return isRunning(); }

    // The query of the content index that finds each word as written, as
    // part of any word: the index's own syntax (quotes, AND, OR, NOT,
    // parentheses, "&", "|", "!") is never read from what the user typed.
    // Words holding a double quote cannot be written as one phrase; their
    // quote-free pieces are searched, and `unwritable` (when given) lists the
    // words whose text must be checked by other means. Empty when no word
    // can be written.
    static QString contentQueryString(const QStringList& words, QStringList* unwritable = nullptr);

signals:
    void searchFinished(const OGItemSearchAnswer& answer);
    // A first part of the answer of the search still running (see
    // firstMatchesLimit); at most one per search, before searchFinished.
    void firstMatchesFound(const OGItemSearchAnswer& answer);
    // Matches of the content index as each batch is read, before the words
    // and the targets are applied: where a list wants to show a long answer
    // as it comes, it starts here.
    void contentBatchFound(quint64 generation, const QSet<objectstore::ManagedObjectID>& batch);

private:
    class Engine;
    void deliver(const OGItemSearchAnswer& answer);

    Engine* m_engine = nullptr;
};
