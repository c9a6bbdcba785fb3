#pragma once

#include "appkit/OGToolbarWindowController.h"

#include "platform/core/Error.h"
#include "platform/objectstore/ManagedObjectID.h"

#include <QList>
#include <expected>

class QMenuBar;

namespace objectstore {
class ManagedObjectContext;
}

// The one library window: the collections list, the items list and the
// editor pane, the window title, saving, and the reveal operations other
// parts of the application call with object IDs. The application shell
// creates it with the main context and hands it the menu bar; nothing here
// knows the shell.
class OGMainWindowController : public OGToolbarWindowController
{
    Q_OBJECT

public:
    // The controller once created, else none.
    static OGMainWindowController* sharedMainWindowController();
    // Creates the shared controller on the main context (once).
    static OGMainWindowController* createSharedMainWindowController(objectstore::ManagedObjectContext* context);
    // Destroys the shared controller (the application's end; tests).
    static void destroySharedMainWindowController();

    explicit OGMainWindowController(objectstore::ManagedObjectContext* context, QObject* parent = nullptr);
    ~OGMainWindowController() override;

    objectstore::ManagedObjectContext* managedObjectContext() const { return m_context; }

    // The application's menus; the window shows them as its menu bar.
    void setMenuBar(QMenuBar* menuBar);
    // Shows the window (loading it on first use) and brings it forward.
    void showWindow();

    // Saving: commit pending edits, process changes, save the main context.
    std::expected<void, Error> save();
    bool canSave() const;

    // Reveal operations (with IDs of any context of the library).
    void revealItemsWithObjectIDs(const QList<objectstore::ManagedObjectID>& ids);
    void revealCollectionsWithObjectIDs(const QList<objectstore::ManagedObjectID>& ids);

    QString toolbarConfigurationName() const override;

signals:
    // The user closed the library window: the application decides whether
    // to quit (closing it quits, after the quit checks).
    void windowCloseRequested();

private:
    objectstore::ManagedObjectContext* m_context = nullptr;
};
