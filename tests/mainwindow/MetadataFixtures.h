#pragma once

// Labels, tags and notes for the metadata window's tests, on the library of
// MainWindowTestLibrary: every fixture replaces what the last one left.

#include "mainwindow/MainWindowTestLibrary.h"

#include "model/OGItem.h"
#include "model/OGLabel.h"
#include "model/OGLabelManager.h"
#include "model/OGTag.h"
#include "model/OGTagManager.h"
#include "platform/objectstore/UndoManager.h"
#include "support/ExpectedAssertions.h"

#include <QTest>

namespace MetadataFixtures {

inline QList<objectstore::ObjectRef> fetchAll(objectstore::ManagedObjectContext& context, const QString& entity,
                                              const QString& predicate = {}, const QVariantList& arguments = {})
{
    objectstore::FetchRequest request(context.coordinator()->model()->entity(entity));
    if (!predicate.isEmpty())
        request.predicate = objectstore::Predicate::fromFormat(predicate, arguments);
    auto found = context.fetchObjects(request);
    return found ? *found : QList<objectstore::ObjectRef>();
}

// The labels `names` in this order (display indexes 0, 1, ...), saved in the
// label manager's context, with an empty undo history.
inline QList<std::shared_ptr<OGLabel>> makeLabels(const QStringList& names)
{
    auto* context = OGLabelManager::sharedManager().managedObjectContext();
    for (const auto& label : fetchAll(*context, OGLabel::EntityName))
        context->deleteObject(label);
    QList<std::shared_ptr<OGLabel>> labels;
    for (int index = 0; index < names.size(); ++index) {
        auto label = std::dynamic_pointer_cast<OGLabel>(context->insertNewObject(OGLabel::EntityName));
        label->setName(names.at(index));
        label->setDisplayIndex(index);
        label->setColor({0.2 + 0.1 * index, 0.4, 0.8 - 0.1 * index, 1});
        labels.append(label);
    }
    context->processPendingChanges();
    [&] { QVERIFY_OK(context->save()); }();
    if (context->undoManager())
        context->undoManager()->removeAllActions();
    return labels;
}

// Notes named `names`, made in `context` and saved; the library holds no other item.
inline QList<std::shared_ptr<OGItem>> makeNotes(objectstore::ManagedObjectContext& context, const QStringList& names)
{
    for (const auto& item : fetchAll(context, QStringLiteral("Item")))
        context.deleteObject(item);
    QList<std::shared_ptr<OGItem>> notes;
    for (const QString& name : names) {
        auto note = std::dynamic_pointer_cast<OGItem>(context.insertNewObject(QStringLiteral("Note")));
        note->setName(name);
        notes.append(note);
    }
    [&] { QVERIFY_OK(context.save()); }();
    return notes;
}

// Deletes every tag of the library (through the tag manager).
inline void removeAllTags()
{
    QList<std::shared_ptr<OGTag>> tags;
    auto* context = OGTagManager::sharedManager().managedObjectContext();
    for (const auto& tag : fetchAll(*context, OGTag::EntityName))
        tags.append(std::dynamic_pointer_cast<OGTag>(tag));
    if (!tags.isEmpty())
        [&] { QVERIFY_OK(OGTagManager::sharedManager().deleteTags(tags)); }();
}

// The object of `context` for `object` (of any context).
template <typename T>
std::shared_ptr<T> in(objectstore::ManagedObjectContext& context, const objectstore::ObjectRef& object)
{
    auto found = context.existingObjectWithID(object->objectID());
    return found ? std::dynamic_pointer_cast<T>(*found) : nullptr;
}

} // namespace MetadataFixtures
