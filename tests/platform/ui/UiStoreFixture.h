#pragma once

// A real SQLite store of the test model with the object-store fixture data
// saved in it, for the key-path and binding tests.

#include "platform/objectstore/ObjectStoreFixture.h"

#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/Predicate.h"

#include <QTemporaryDir>
#include <QTest>

struct UiStore
{
    QTemporaryDir folder;
    ObjectStoreFixture::Stack stack;

    QString path() const { return folder.filePath(QStringLiteral("ui.sqlite")); }
    objectstore::ManagedObjectContext& context() { return *stack.context; }

    bool open()
    {
        stack = ObjectStoreFixture::open(path());
        if (!stack)
            return false;
        ObjectStoreFixture::populate(*stack.context);
        return stack.context->save().has_value();
    }

    // The item of that name (the fixture's names are unique but for case).
    objectstore::ObjectRef item(const QString& name) { return find(context(), name); }

    static objectstore::ObjectRef find(objectstore::ManagedObjectContext& context, const QString& name,
                                       const QString& entity = QStringLiteral("Item"))
    {
        objectstore::FetchRequest request(context.coordinator()->model()->entity(entity),
                                          objectstore::Predicate::fromFormat(QStringLiteral("name == %@"), {name}));
        auto found = context.fetchObjects(request);
        return found && found->size() == 1 ? found->first() : nullptr;
    }
};
