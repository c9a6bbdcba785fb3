/*
 * Copies the selected items within their context, gives each copy a numbered name and a limited
 * set of folders, then selects the copies. The naming rule is shared with the duplication of
 * collections.
 */
#include "mainwindow/commands/OGDuplicateItemsCommand.h"

#include "mainwindow/commands/OGCommandSupport.h"
#include "mainwindow/commands/OGItemsSelectionContext.h"

#include "model/OGItem.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/ui/ValidatedItem.h"

#include <QRegularExpression>

using namespace objectstore;

QString OGDuplicateItemsCommand::nameOfCopy(const QString& name)
{
    if (name.isEmpty())
        return name;
    const QString copy = OGCommandText("copy");
    // The word for "copy" is translated and escaped, so only names made in the current language
    // are recognised. At most nine digits are accepted, which keeps the number plus one within an
    // int.
    const QRegularExpression numbered(
        QStringLiteral("^(.+) %1(?: ([1-9][0-9]{0,8}))?$").arg(QRegularExpression::escape(copy)));
    if (const QRegularExpressionMatch match = numbered.match(name); match.hasMatch()) {
        // "Plan" becomes "Plan copy", then "Plan copy 2", then "Plan copy 3". No check is made
        // whether the name is already taken.
        const int number = match.captured(2).isEmpty() ? 2 : match.captured(2).toInt() + 1;
        return QStringLiteral("%1 %2 %3").arg(match.captured(1), copy).arg(number);
    }
    return QStringLiteral("%1 %2").arg(name, copy);
}

void OGDuplicateItemsCommand::validate(OGItemsSelectionContext& context, ui::ValidatedItem& item)
{
    item.enabled = !context.selectedItemIDs().isEmpty();
}

OGCommand::Outcome OGDuplicateItemsCommand::perform(OGItemsSelectionContext& context, const QVariant&)
{
    const QList<ObjectRef> selected = context.selectedItems();
    if (selected.isEmpty())
        return Outcome::Refused;
    ManagedObjectContext* objects = context.managedObjectContext();
    const QList<ObjectRef> folders = OGSelectedFolderCollections(context);
    QList<ManagedObjectID> copies;
    // The last first: the copies are selected in that order.
    for (auto it = selected.crbegin(); it != selected.crend(); ++it) {
        auto source = std::dynamic_pointer_cast<OGItem>(*it);
        if (!source)
            continue;
        auto copy = std::dynamic_pointer_cast<OGItem>(objects->insertNewObject(source->entity()->name()));
        if (!copy)
            continue;
        copy->copyPropertiesFromObject(*source);
        copy->setName(nameOfCopy(source->name()));
        // Only the folders both selected and holding the original take the
        // copy, whatever copying the properties brought along.
        ObjectSet kept;
        // An original in folders F and G, duplicated with G and H selected, gives a copy in G
        // only. With no folder selected, the copy is in no folder.
        const ObjectSet original = source->folderCollections();
        for (const ObjectRef& folder : folders) {
            if (original.contains(folder))
                kept.insert(folder);
        }
        copy->setFolderCollections(kept);
        copies.append(copy->objectID());
    }
    objects->processPendingChanges();
    context.selectItems(copies);
    return Outcome::Done;
}
