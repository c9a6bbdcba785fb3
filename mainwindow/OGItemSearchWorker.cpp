#include "mainwindow/OGItemSearchWorker.h"

#include "foundation/OGLog.h"
#include "model/OGComparisonFetchDescriptor.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGManagedValueTransformer.h"
#include "platform/core/OGException.h"
#include "platform/core/ProcessMemory.h"
#include "platform/objectstore/Comparison.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/ui/ArrayController.h"
#include "store/search/OGManagedSearchIndex.h"
#include "store/search/OGSearchIndexQuery.h"
#include "store/search/OGSearchIndexQueryOperation.h"

#include <span>
#include <vector>

using namespace objectstore;

namespace {

QVariantList idList(const QSet<ManagedObjectID>& ids)
{
    QVariantList list;
    list.reserve(ids.size());
    for (const ManagedObjectID& id : ids)
        list.append(QVariant::fromValue(id));
    return list;
}

QVariantList idList(const QList<ManagedObjectID>& ids)
{
    QVariantList list;
    list.reserve(ids.size());
    for (const ManagedObjectID& id : ids)
        list.append(QVariant::fromValue(id));
    return list;
}

Predicate selfIn(const QVariantList& ids)
{
    return Predicate::fromFormat(QStringLiteral("SELF IN %@"), {QVariant(ids)});
}

} // namespace

QString OGItemSearchWorker::contentQueryString(const QStringList& words, QStringList* unwritable)
{
    // Each word becomes a quoted phrase: inside quotes the index reads
    // nothing but text, so "OR", "(" or "!" are searched as written. A
    // phrase ends at the next quote, so a word holding one is searched by
    // its pieces.
    QStringList phrases;
    for (const QString& word : words) {
        if (word.contains(u'"')) {
            if (unwritable)
                unwritable->append(word);
            for (const QString& piece : word.split(u'"', Qt::SkipEmptyParts)) {
                if (!piece.trimmed().isEmpty())
                    phrases.append(u'"' + piece + u'"');
            }
            continue;
        }
        phrases.append(u'"' + word + u'"');
    }
    return phrases.join(u' ');
}

// How often the content index hands over what it found while the first
// part of an answer is wanted.
constexpr std::chrono::milliseconds FirstBatchPace{50};

// The worker thread's half: its own context, the index searches in flight
// and the state of the one search it runs.
class OGItemSearchWorker::Engine : public OGWorkerEngine
{
public:
    Engine(OGItemSearchWorker* owner, std::shared_ptr<PersistentStoreCoordinator> coordinator,
           std::shared_ptr<const std::atomic<quint64>> latest)
        : OGWorkerEngine(owner, std::move(coordinator), std::move(latest)), m_owner(owner)
    {
    }

    // Worker thread.
    void run(OGItemSearchRequest request)
    {
        abandon();
        if (isStale(request.generation))
            return;
        m_request = std::move(request);
        m_active = true;
        m_contentIDs.assign(m_request.contentSearch == OGItemSearchRequest::ContentSearch::EachWord
                                ? size_t(m_request.words.size())
                                : size_t(1),
                            {});
        m_contentFailed = false;
        m_sentFirstMatches = false;
        findFirstMatchesByPredicate();
        if (m_request.contentSearch == OGItemSearchRequest::ContentSearch::None
            || m_request.contentIndexIdentifier.isEmpty()) {
            finish();
            return;
        }
        startContentSearches();
    }

    void stop() override
    {
        abandon();
        OGWorkerEngine::stop();
    }

private:
    void abandon()
    {
        for (OGSearchIndexQueryOperation* operation : m_operations) {
            operation->cancel();
            operation->deleteLater();
        }
        m_operations.clear();
        m_active = false;
    }

    // The first items that the words' own predicate finds: a part of the
    // answer (the descriptors and the contents only add to it), found by
    // one query that stops at the limit.
    void findFirstMatchesByPredicate()
    {
        const OGItemSearchRequest& request = m_request;
        // Without descriptors or contents the whole answer is this query.
        if (request.firstMatchesLimit <= 0 || !request.predicate
            || request.contentSearch == OGItemSearchRequest::ContentSearch::AllWords
            || (!request.descriptor && request.contentSearch == OGItemSearchRequest::ContentSearch::None))
            return;
        QList<Predicate> perWord;
        for (const QString& word : request.words)
            perWord.append(request.predicate->substituting({{QStringLiteral("searchTerm"), word}}));
        if (perWord.isEmpty())
            return;
        sendFirstMatches(perWord.size() == 1 ? perWord.first() : Predicate::andPredicate(perWord));
    }

    // The items of the content index's first batch, when that batch is
    // already a part of the answer: one query of all the words.
    void findFirstMatchesInContentBatch(const QSet<ManagedObjectID>& records)
    {
        if (m_sentFirstMatches || m_request.firstMatchesLimit <= 0
            || m_request.contentSearch != OGItemSearchRequest::ContentSearch::AllWords)
            return;
        QStringList unwritable;
        contentQueryString(m_request.words, &unwritable);
        if (!unwritable.isEmpty())
            return;
        const auto transformer =
            OGManagedValueTransformer::managedValueTransformerForName(m_request.contentTransformerName);
        if (!transformer)
            return;
        try {
            const auto items = transformer->transformedValueForObjectsInSet(OGManagedValueSet(records), context());
            if (!items)
                return;
            const QSet<ManagedObjectID> ids = OGManagedValueTransformer::objectIDsOfValues(*items);
            if (!ids.isEmpty())
                sendFirstMatches(selfIn(idList(ids)));
        } catch (const OGException&) {
            // The whole answer reports it.
        }
    }

    void sendFirstMatches(const Predicate& condition)
    {
        m_sentFirstMatches = true;
        OGItemSearchAnswer answer;
        answer.generation = m_request.generation;
        answer.partial = true;
        m_values.reset();
        m_valuesArrangedBy.clear();
        answer.matches = fetchItems(condition, m_request.firstMatchesLimit);
        answer.values = std::move(m_values);
        answer.valuesArrangedBy = std::exchange(m_valuesArrangedBy, {});
        if (answer.matches.isEmpty() || isStale(answer.generation))
            return;
        post(std::move(answer));
    }

    void post(OGItemSearchAnswer answer)
    {
        postToOwner([owner = m_owner, answer = std::move(answer)] { owner->deliver(answer); });
    }

    void startContentSearches()
    {
        auto index = OGManagedSearchIndex::searchIndexForIdentifier(m_request.contentIndexIdentifier);
        const bool eachWord = m_request.contentSearch == OGItemSearchRequest::ContentSearch::EachWord;
        QList<QStringList> queries;
        if (eachWord) {
            for (const QString& word : std::as_const(m_request.words))
                queries.append(QStringList{word});
        } else {
            queries.append(m_request.words);
        }
        const quint64 generation = m_request.generation;
        for (qsizetype i = 0; i < queries.size(); ++i) {
            const QString queryString = contentQueryString(queries.at(i));
            const auto query =
                index
                    ? OGSearchIndexQuery::queryWithQueryString(queryString, OGSearchIndexQuery::NoRelevanceScoresOption)
                    : std::nullopt;
            // Nothing the index can search for (a word of quotes only): the
            // text records are read for it when the index has answered.
            if (!query)
                continue;
            auto* operation = new OGSearchIndexQueryOperation(
                index, *query,
                [this, i, generation](const QSet<ManagedObjectID>& batch) {
                    if (isStale(generation))
                        return;
                    m_contentIDs[size_t(i)].unite(batch);
                    emit m_owner->contentBatchFound(generation, batch);
                    findFirstMatchesInContentBatch(batch);
                },
                [this, generation](const std::optional<Error>& error) {
                    if (error) {
                        OGLog(QStringLiteral("Error searching the content index: %1"), error->debugDescription());
                        m_contentFailed = true;
                    }
                    contentSearchDidEnd(generation);
                },
                this);
            // The first matches as soon as there are any, so that a long
            // answer starts to show; then batches at a steady pace.
            if (m_request.firstMatchesLimit > 0)
                operation->setDeliveryInterval(FirstBatchPace);
            m_operations.append(operation);
        }
        m_pendingOperations = int(m_operations.size());
        if (m_operations.isEmpty()) {
            finish();
            return;
        }
        for (OGSearchIndexQueryOperation* operation : std::as_const(m_operations))
            operation->start();
    }

    void contentSearchDidEnd(quint64 generation)
    {
        if (isStale(generation) || !m_active)
            return;
        if (--m_pendingOperations > 0)
            return;
        for (OGSearchIndexQueryOperation* operation : std::as_const(m_operations))
            operation->deleteLater();
        m_operations.clear();
        finish();
    }

    // The items whose text records hold `word` as written, by a plain
    // store query: for what the content index cannot be asked, and for
    // every content search while it is not used.
    QSet<ManagedObjectID> textRecordItemsContaining(const QString& word)
    {
        static const auto descriptor = [] {
            auto made = std::make_shared<OGComparisonFetchDescriptor>(
                QStringLiteral("BlobStringRep"),
                Predicate::fromFormat(QStringLiteral("string CONTAINS[c] $searchTerm")));
            made->setManagedValueTransformerName(OGBlobStringRepToItemManagedValueTransformerName);
            return made;
        }();
        auto found = descriptor->evaluateInManagedObjectContext(context(), {{QStringLiteral("searchTerm"), word}});
        return found.value_or(QSet<ManagedObjectID>());
    }

    // The index answers text records; the list wants their items.
    void contentRecordsToItems()
    {
        const auto transformer =
            OGManagedValueTransformer::managedValueTransformerForName(m_request.contentTransformerName);
        for (QSet<ManagedObjectID>& ids : m_contentIDs) {
            if (ids.isEmpty())
                continue;
            if (!transformer) {
                OGLog(QStringLiteral("Error searching contents: no managed value transformer named %1"),
                      m_request.contentTransformerName);
                ids.clear();
                continue;
            }
            const auto items = transformer->transformedValueForObjectsInSet(OGManagedValueSet(ids), context());
            ids = items ? OGManagedValueTransformer::objectIDsOfValues(*items) : QSet<ManagedObjectID>();
        }
    }

    void finish()
    {
        const quint64 generation = m_request.generation;
        m_active = false;
        OGItemSearchAnswer answer;
        answer.generation = generation;
        m_values.reset();
        m_valuesArrangedBy.clear();
        try {
            contentRecordsToItems();
            answer.matches = computeMatches(answer);
            answer.values = std::move(m_values);
            answer.valuesArrangedBy = std::exchange(m_valuesArrangedBy, {});
            if (m_request.countsTargets)
                answer.targetCount = countTargets();
        } catch (const OGException& exception) {
            // A transformer or descriptor refused: report it, never raise across threads.
            answer.matches.clear();
            answer.error = Error::withDescription(QStringLiteral("OGErrorDomain"), -1, exception.reason());
        }
        // The context's objects are of this search only: let them go, and
        // the pages the search's many small allocations left free with
        // them, here rather than on the interface's thread (it walks every
        // arena).
        releaseContext();
        ProcessMemory::returnFreedMemory();
        if (isStale(generation))
            return;
        post(std::move(answer));
    }

    QList<ManagedObjectID> computeMatches(OGItemSearchAnswer& answer)
    {
        const OGItemSearchRequest& request = m_request;
        const qsizetype wordCount = request.words.size();
        const bool throughIndex = !request.contentIndexIdentifier.isEmpty();
        using Content = OGItemSearchRequest::ContentSearch;

        // Per word, the item IDs found other than by the predicate.
        std::vector<QSet<ManagedObjectID>> found(static_cast<size_t>(wordCount));
        bool anyWordWithoutMatch = false;
        if (request.contentSearch == Content::AllWords) {
            QStringList unwritable;
            const QString written = contentQueryString(request.words, &unwritable);
            QSet<ManagedObjectID> items;
            if (!throughIndex) {
                bool first = true;
                for (const QString& word : request.words) {
                    QSet<ManagedObjectID> more = textRecordItemsContaining(word);
                    items = first ? std::move(more) : items.intersect(more);
                    first = false;
                    if (items.isEmpty() || isStale(request.generation))
                        break;
                }
            } else {
                items = written.isEmpty() ? QSet<ManagedObjectID>() : m_contentIDs.front();
                bool first = written.isEmpty();
                for (const QString& word : std::as_const(unwritable)) {
                    QSet<ManagedObjectID> more = textRecordItemsContaining(word);
                    items = first ? std::move(more) : items.intersect(more);
                    first = false;
                }
            }
            if (items.isEmpty() || isStale(request.generation))
                return {};
            return fetchItems(selfIn(idList(items)));
        }

        QList<Predicate> perWord;
        for (qsizetype i = 0; i < wordCount; ++i) {
            if (isStale(request.generation))
                return {};
            const QString& word = request.words.at(i);
            QSet<ManagedObjectID>& ids = found[size_t(i)];
            if (request.descriptor) {
                const QVariantMap variables{{QStringLiteral("searchTerm"), word}};
                if (auto answered = request.descriptor->evaluateInManagedObjectContext(context(), variables))
                    ids = std::move(*answered);
            }
            if (request.contentSearch == Content::EachWord) {
                QStringList unwritable;
                contentQueryString({word}, &unwritable);
                if (!throughIndex || !unwritable.isEmpty())
                    ids.unite(textRecordItemsContaining(word));
                else
                    ids.unite(m_contentIDs[size_t(i)]);
            }
            QList<Predicate> either;
            if (request.predicate)
                either.append(request.predicate->substituting({{QStringLiteral("searchTerm"), word}}));
            if (!ids.isEmpty())
                either.append(selfIn(idList(ids)));
            if (either.isEmpty())
                anyWordWithoutMatch = true;
            else
                perWord.append(either.size() == 1 ? either.first() : Predicate::orPredicate(either));
        }

        for (qsizetype p = 0; p < request.pendingIDs.size(); ++p) {
            const ManagedObjectID& id = request.pendingIDs.at(p);
            quint64 bits = 0;
            for (qsizetype i = 0; i < wordCount && i < 64; ++i) {
                if (found[size_t(i)].contains(id))
                    bits |= quint64(1) << i;
            }
            answer.pendingDescriptorMatches.insert(id, bits);
        }
        if (anyWordWithoutMatch || perWord.isEmpty() || isStale(request.generation))
            return {};
        return fetchItems(perWord.size() == 1 ? perWord.first() : Predicate::andPredicate(perWord));
    }

    // One store query: the items among the targets that satisfy `condition`.
    QList<ManagedObjectID> fetchItems(const Predicate& condition, int limit = 0)
    {
        const EntityDescription* items = coordinator()->model()->entity(u"Item");
        if (!items)
            return {};
        QList<Predicate> parts;
        if (m_request.targetPredicate)
            parts.append(*m_request.targetPredicate);
        else if (m_request.targetIDs.isEmpty())
            return {};
        else
            parts.append(selfIn(idList(m_request.targetIDs)));
        parts.append(condition);
        FetchRequest request(items, Predicate::andPredicate(parts));
        request.resultType = FetchRequest::ResultType::ObjectIDs;
        request.fetchLimit = limit;
        // The list's keys come with the IDs, in the list's order, where the
        // store holds them.
        for (const QString& key : std::as_const(m_request.valueKeys)) {
            if (isStoredAttribute(items, key))
                request.propertiesToFetch.append(key);
        }
        if (std::all_of(
                m_request.sortDescriptors.cbegin(), m_request.sortDescriptors.cend(),
                [&](const SortDescriptor& descriptor) { return isStoredAttribute(items, descriptor.keyPath()); }))
            request.sortDescriptors = m_request.sortDescriptors;
        if (request.propertiesToFetch.isEmpty()) {
            auto fetched = context().fetchObjectIDs(request);
            if (!fetched) {
                OGLog(QStringLiteral("Error searching the library: %1"), fetched.error().debugDescription());
                return {};
            }
            return *fetched;
        }
        // Each row goes into the answer's IDs and columns as the store reads
        // it: no list of rows, each with a list of its values, in between.
        QList<ManagedObjectID> ids;
        auto values = std::make_shared<OGItemSearchValues>();
        for (const QString& key : std::as_const(request.propertiesToFetch))
            values->insert(key, {});
        std::vector<std::vector<QVariant>*> columns;
        for (const QString& key : std::as_const(request.propertiesToFetch))
            columns.push_back(&(*values)[key]);
        auto fetched =
            context().fetchObjectIDsWithValues(request, [&](const ManagedObjectID& id, std::span<Value> row) {
                ids.append(id);
                for (size_t k = 0; k < columns.size(); ++k)
                    columns[k]->push_back(k < row.size() ? Comparison::normalised(row[k]) : QVariant());
            });
        if (!fetched) {
            OGLog(QStringLiteral("Error searching the library: %1"), fetched.error().debugDescription());
            return {};
        }
        // The list takes the store's order as it is when its own comparison
        // agrees; checked here, so that the UI thread need not.
        if (!request.sortDescriptors.isEmpty()
            && ui::ArrayController::columnsInOrder(request.sortDescriptors, *values, ids.size()))
            m_valuesArrangedBy = request.sortDescriptors;
        m_values = std::move(values);
        return ids;
    }

    qint64 countTargets()
    {
        if (!m_request.targetPredicate)
            return m_request.targetIDs.size();
        const EntityDescription* items = coordinator()->model()->entity(u"Item");
        if (!items)
            return -1;
        auto counted = context().count(FetchRequest(items, *m_request.targetPredicate));
        return counted ? qint64(*counted) : -1;
    }

    static bool isStoredAttribute(const EntityDescription* entity, const QString& key)
    {
        const PropertyDescription* property = entity->property(key);
        return property && !property->isTransient && property->asAttribute();
    }

    OGItemSearchWorker* m_owner;
    OGItemSearchRequest m_request;
    bool m_active = false;
    QList<OGSearchIndexQueryOperation*> m_operations;
    int m_pendingOperations = 0;
    std::vector<QSet<ManagedObjectID>> m_contentIDs;
    bool m_contentFailed = false;
    // The values read with the answer's IDs.
    std::shared_ptr<OGItemSearchValues> m_values;
    QList<SortDescriptor> m_valuesArrangedBy;
    bool m_sentFirstMatches = false;
};

OGItemSearchWorker::OGItemSearchWorker(std::shared_ptr<PersistentStoreCoordinator> coordinator, QObject* parent)
    : OGGenerationWorker(std::move(coordinator), QStringLiteral("OGItemSearchWorker"), parent)
{
    qRegisterMetaType<OGItemSearchAnswer>();
    m_engine = new Engine(this, this->coordinator(), latest());
    startEngine(m_engine);
}

OGItemSearchWorker::~OGItemSearchWorker()
{
    stopEngine();
}

void OGItemSearchWorker::search(OGItemSearchRequest request)
{
    Engine* engine = m_engine;
    begin(request.generation, [engine, request = std::move(request)](quint64 generation) mutable {
        request.generation = generation;
        engine->run(std::move(request));
    });
}

void OGItemSearchWorker::cancel()
{
    // The index searches in flight stop now rather than read to their end.
    if (isRunning())
        abandon(true);
}

void OGItemSearchWorker::deliver(const OGItemSearchAnswer& answer)
{
    if (!accepts(answer.generation, !answer.partial))
        return;
    if (answer.partial)
        emit firstMatchesFound(answer);
    else
        emit searchFinished(answer);
}
