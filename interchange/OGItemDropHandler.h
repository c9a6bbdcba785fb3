#pragma once

#include "interchange/OGItemDropHandlerContextInfo.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

class OGItem;
class QMimeData;

// The shared logic of every place where new items are dropped or pasted:
// local files are imported through the file importer; URL lists become
// bookmarks or web archives; other content becomes one image archive, web
// archive, bookmark or note. The new items then go into the target: a
// folder collection, a tag collection's tags, or the flag for Flagged Items.
// Items dragged between collections travel on the items pasteboard, which
// the owners handle themselves.
//
// Each drop is one undo step ("Import Files", "Create Item", "Create
// Items") when undo is allowed, and leaves no undo step otherwise, however
// many saves it takes. Main thread only.
class OGItemDropHandler
{
public:
    // What the drop side knows of a drag.
    struct DraggingInfo
    {
        const QMimeData* mimeData = nullptr;
        // The drag started in this application.
        bool fromThisApplication = false;
        // Ctrl reverses the preferred URL behaviour for this drop.
        Qt::KeyboardModifiers modifiers;
    };

    static inline const QString PreferredURLBehaviorKey = QStringLiteral("OGPreferredURLBehavior");
    static constexpr int PreferredURLBehaviorWebArchives = 2;
    static inline const QString SaveErrorLogFormat =
        QStringLiteral("Error saving managed object context in drag receiver: %1");

    OGItemDropHandler(objectstore::ManagedObjectContext* context, bool allowsUndo);
    ~OGItemDropHandler();

    objectstore::ManagedObjectContext* managedObjectContext() const { return m_context; }
    bool allowsUndo() const { return m_allowsUndo; }

    // The formats a drop target registers, in the order they are preferred:
    // the file list, the readable image formats, URL lists, then what notes,
    // web archives and bookmarks are made from.
    static QStringList draggedTypes();

    bool canAcceptDrop(const DraggingInfo& info, const QList<objectstore::ObjectRef>& proposedCollections) const;
    // Exactly one collection: the Library, Flagged Items, a tag collection or
    // a folder collection.
    static bool canAcceptDropForProposedCollections(const QList<objectstore::ObjectRef>& collections);
    bool canAcceptDrop(const DraggingInfo& info) const;
    // True when the drop was taken. Files are imported in a later turn of the
    // event loop (after the drag session has ended); their errors are
    // presented then.
    bool acceptDrop(const DraggingInfo& info, const QList<objectstore::ObjectRef>& collections);

    static bool prefersWebArchives();

    // The local files of a "text/uri-list" (every entry a local file); none
    // when the list is missing, empty or names anything else.
    static std::optional<QStringList> filenamesFromPasteboard(const QMimeData* mimeData);

    // Called when a file drop has been handled, with whether every file was
    // imported. For the owners (to refresh) and for tests.
    void setFileDropCompletion(std::function<void(bool imported)> completion)
    {
        m_fileDropCompletion = std::move(completion);
    }

    // The steps of a drop, public for the owners that feed them directly.
    void delayedHandleFilenamesDrop(const OGItemDropHandlerContextInfo& info);
    bool acceptWebURLsWithTitlesDrop(const DraggingInfo& info, const QList<objectstore::ObjectRef>& collections);
    void finishAcceptingDropForItems(const QList<std::shared_ptr<OGItem>>& items,
                                     const OGItemDropHandlerContextInfo& info);

private:
    void beginUndoableBlock();
    // Closes the block; with undo allowed, `created` become one undo step
    // named `actionName` whose undo deletes them.
    void endUndoableBlockWithActionName(const QString& actionName, const QList<objectstore::ManagedObjectID>& created);
    bool reversesURLPreference(const DraggingInfo& info) const;

    objectstore::ManagedObjectContext* m_context;
    bool m_allowsUndo;
    std::function<void(bool)> m_fileDropCompletion;
    // Ends the scheduled file drops when the handler goes first.
    QObject m_scheduleGuard;
};
