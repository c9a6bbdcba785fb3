#pragma once

#include "model/OGFetchDescriptor.h"

// A full-text search of a registered managed search index as a fetch
// descriptor, so that the item list treats the items whose text matches like
// any other stored query. The index answers IDs of its own entity (text
// records); a transformer of the ID type carries them over to items.
//
// Evaluation reads one of two substitution variables: a ready query string,
// which wins, or an array of words each to be matched as part of a word.
// Neither, an empty one, or no open index registered under the identifier
// answers nothing (nullopt), so that a search field shows nothing while the
// index is unavailable.
//
// Evaluation runs the search on the calling thread; the search field runs it
// through OGSearchIndexQueryOperation instead, off the main thread.
class OGSearchIndexFetchDescriptor : public OGFetchDescriptor
{
public:
    static inline const QString QueryStringVariableName =
        QStringLiteral("OGSearchIndexDescriptorQueryStringVariableName");
    static inline const QString PartialWordsVariableName =
        QStringLiteral("OGSearchIndexDescriptorPartialWordsVariableName");

    explicit OGSearchIndexFetchDescriptor(QString searchIndexIdentifier);
    static std::shared_ptr<OGSearchIndexFetchDescriptor>
    fetchDescriptorWithSearchIndexIdentifier(const QString& identifier);

    const QString& searchIndexIdentifier() const { return m_searchIndexIdentifier; }

    // Raises NSGenericException "Managed value transformer is of the wrong
    // type." for a transformer that answers objects rather than IDs.
    std::optional<OGManagedObjectIDSet>
    evaluateInManagedObjectContext(objectstore::ManagedObjectContext& context,
                                   const QVariantMap& substitutionVariables = {}) const override;

private:
    QString m_searchIndexIdentifier;
};
