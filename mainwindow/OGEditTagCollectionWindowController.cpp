/*
 * Collects a name, tag names and an all-or-any choice in a parameter map, then on OK writes them
 * to an existing collection or has a new one made. Opening records the controller in one shared
 * pointer, builds the window from the map and begins the sheet. After that, edits in the fields
 * refresh the map, while setParameter() goes the other way, from map to field. When the sheet
 * ends, the fields are read a last time, the shared pointer is cleared and the controller queues
 * its own deletion, so a pointer returned by a begin function must not be kept past that point.
 */
#include "mainwindow/OGEditTagCollectionWindowController.h"

#include "mainwindow/OGMainWindowController.h"
#include "mainwindow/commands/OGNewTagCollectionCommand.h"
#include "platform/core/SharedServices.h"

#include "appkit/controls/OGTokenField.h"
#include "model/OGTagCollection.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Strings.h"
#include "platform/ui/WindowFrameAutosave.h"

#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace objectstore;

namespace {

QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english), QStringLiteral("OGMetadataEditor"));
}

// These keys tie the map to the fields: setParameter() stores a value under another key too, but
// passes it on to no field.
const QString NameKey = QStringLiteral("name");
const QString TagNamesKey = QStringLiteral("tagNames");
const QString BehaviorKey = QStringLiteral("tagCollectionBehavior");

// The QPointer turns null by itself when the controller is deleted, whichever way that happens.
// The static keeps one fixed address, which the begin functions hand to SharedServices.
QPointer<OGEditTagCollectionWindowController>& running()
{
    static QPointer<OGEditTagCollectionWindowController> controller;
    return controller;
}

// A second request while the sheet is up shows the sheet that is up.
OGEditTagCollectionWindowController* bringRunningForward()
{
    OGEditTagCollectionWindowController* controller = running();
    if (controller && controller->window()) {
        controller->window()->raise();
        controller->window()->activateWindow();
    }
    return controller;
}

} // namespace

OGEditTagCollectionWindowController* OGEditTagCollectionWindowController::beginNewTagCollectionSheet()
{
    if (running())
        return bringRunningForward();
    auto* controller = new OGEditTagCollectionWindowController;
    // Recorded before the sheet begins, so that a request arriving while it opens finds this
    // controller instead of making a second one.
    running() = controller;
    // A sheet still up at exit ends with the shared windows.
    SharedServices::add(&running(), [] { delete running().data(); });
    controller->runSheet();
    return controller;
}

OGEditTagCollectionWindowController* OGEditTagCollectionWindowController::beginEditTagCollectionSheetForTagCollection(
    const std::shared_ptr<OGTagCollection>& collection)
{
    // A running sheet wins whatever collection is passed: asking for B while A is being edited
    // returns A's controller and leaves B alone. The test comes before the null check, so even a
    // null collection brings the open sheet forward.
    if (running())
        return bringRunningForward();
    if (!collection)
        return nullptr;
    auto* controller = new OGEditTagCollectionWindowController(collection);
    running() = controller;
    // A sheet still up at exit ends with the shared windows.
    SharedServices::add(&running(), [] { delete running().data(); });
    controller->runSheet();
    return controller;
}

OGEditTagCollectionWindowController* OGEditTagCollectionWindowController::runningController()
{
    return running();
}

// The map starts with AllTags alone, so a new collection has no name or tag entry and reads as
// empty for both. For an existing collection the values are taken once, here; the collection is
// not written to until the sheet ends with OK.
OGEditTagCollectionWindowController::OGEditTagCollectionWindowController(
    const std::shared_ptr<OGTagCollection>& collection)
    : m_parameters{{BehaviorKey, int(AllTags)}}, m_tagCollection(collection)
{
    if (collection) {
        m_parameters.insert(NameKey, collection->name());
        m_parameters.insert(TagNamesKey, collection->tagNames());
        m_parameters.insert(BehaviorKey, int(collection->tagCollectionBehavior()));
    }
}

OGEditTagCollectionWindowController::~OGEditTagCollectionWindowController() = default;

void OGEditTagCollectionWindowController::setParameter(const QString& key, const QVariant& value)
{
    // The map is updated before the field, because setText() emits textChanged, which runs
    // takeFieldValues() and reads the fields back into the map.
    m_parameters.insert(key, value);
    if (m_window) {
        // A field that already shows the value is left alone, since setText() would move the
        // cursor and drop the selection under someone typing.
        if (key == NameKey && m_nameField->text() != value.toString())
            m_nameField->setText(value.toString());
        else if (key == TagNamesKey && m_tagNamesField->objectValue() != value.toStringList())
            m_tagNamesField->setObjectValue(value.toStringList());
        else if (key == BehaviorKey)
            m_behaviorControl->setCurrentIndex(value.toInt() == AnyTag ? 1 : 0);
    }
    updateInterface();
}

// A missing key yields an invalid QVariant, which converts to an empty string or list, so a fresh
// sheet cannot be committed. Both parts are needed: a name with no tags still gives false.
bool OGEditTagCollectionWindowController::canCommitSheet() const
{
    return !m_parameters.value(NameKey).toString().isEmpty()
           && !m_parameters.value(TagNamesKey).toStringList().isEmpty();
}

// Builds the window on the first call and returns the same one while it exists, so callers can use
// this both to open the sheet and to reach it.
QDialog* OGEditTagCollectionWindowController::window()
{
    if (m_window)
        return m_window;
    makeWindow(QStringLiteral("OGEditTagCollectionPanel"), text("Tag Collection"));
    auto* layout = new QVBoxLayout(m_window);
    auto* form = new QFormLayout;
    m_nameField = new QLineEdit(m_window);
    m_nameField->setObjectName(QStringLiteral("name"));
    m_nameField->setText(m_parameters.value(NameKey).toString());
    form->addRow(text("Name:"), m_nameField);
    makeTagNamesField(320)->setObjectValue(m_parameters.value(TagNamesKey).toStringList());
    form->addRow(text("Tags:"), m_tagNamesField);
    m_behaviorControl = new QComboBox(m_window);
    m_behaviorControl->setObjectName(QStringLiteral("tagCollectionBehavior"));
    // Each entry carries its enum value as data: index 0 holds 1 and index 1 holds 2. Reading goes
    // through the data but selecting goes by index, so a change in the order of the entries must
    // also be made where setCurrentIndex() is called.
    m_behaviorControl->addItem(text("Items with all of these tags"), int(AllTags));
    m_behaviorControl->addItem(text("Items with any of these tags"), int(AnyTag));
    m_behaviorControl->setCurrentIndex(m_parameters.value(BehaviorKey).toInt() == AnyTag ? 1 : 0);
    form->addRow(text("Show:"), m_behaviorControl);
    layout->addLayout(form);
    addButtons(layout);
    new ui::WindowFrameAutosave(m_window, FrameAutosaveName);

    // Connected only after all the fields exist and are filled. takeFieldValues() reads all three,
    // so a signal during the filling would reach fields that are still null.
    connect(m_nameField, &QLineEdit::textChanged, this, [this] { takeFieldValues(); });
    connect(m_tagNamesField, &OGTokenField::objectValueChanged, this, [this] { takeFieldValues(); });
    // The token field's inner editor is watched too, so typing in it refreshes the map without
    // waiting for objectValueChanged.
    if (QLineEdit* editor = m_tagNamesField->editor())
        connect(editor, &QLineEdit::textChanged, this, [this] { takeFieldValues(); });
    connect(m_behaviorControl, &QComboBox::currentIndexChanged, this, [this] { takeFieldValues(); });
    // Needed once by hand, as the fields were filled before any signal could call it.
    updateInterface();
    return m_window;
}

// The fields write through to `parameters` as they change: the parameters
// are all the sheet edits, and all that OK hands on.
void OGEditTagCollectionWindowController::takeFieldValues()
{
    // Without a window there are no fields to read, and the values given through setParameter()
    // stand as they are.
    if (!m_window)
        return;
    m_parameters.insert(NameKey, m_nameField->text());
    m_parameters.insert(TagNamesKey, tagNamesInField());
    m_parameters.insert(BehaviorKey, m_behaviorControl->currentData().toInt());
    updateInterface();
}

void OGEditTagCollectionWindowController::runSheet()
{
    OGMainWindowController* main = OGMainWindowController::sharedMainWindowController();
    // The call to window() builds the sheet here if nothing has yet. With no main window
    // controller the parent passed is null.
    ui::Sheet::begin(window(), main ? main->mainWindow() : nullptr, [this](int code) { sheetDidEnd(code); });
}

void OGEditTagCollectionWindowController::sheetDidEnd(int returnCode)
{
    // Reads the fields while they still exist, so the values used below are those shown when the
    // sheet closed.
    takeFieldValues();
    if (m_window)
        m_window->hide();
    // A controller made directly, not through a begin function, is not the recorded one and must
    // not clear another's entry. Clearing it now lets the next request open a new sheet even
    // before this object is deleted.
    if (running() == this)
        running() = nullptr;
    // Deletion waits for the event loop, so the members stay usable for the rest of this method.
    deleteLater();
    if (returnCode != 1)
        return;
    const QString name = m_parameters.value(NameKey).toString();
    const QStringList tagNames = m_parameters.value(TagNamesKey).toStringList();
    const int behavior = m_parameters.value(BehaviorKey).toInt();
    if (m_tagCollection) {
        ManagedObjectContext* context = m_tagCollection->context();
        // The shared pointer keeps the object alive even if the collection was deleted while the
        // sheet was up; in that case the edits are dropped.
        if (!context || m_tagCollection->isDeleted())
            return;
        m_tagCollection->setName(name);
        if (auto set = m_tagCollection->setTagNames(tagNames); !set)
            ui::presentError(set.error());
        m_tagCollection->setTagCollectionBehavior(behavior);
        // Keep this ahead of setActionName(): the title is meant for the undo step of the edits
        // above, so they are processed first.
        context->processPendingChanges();
        if (UndoManager* undo = context->undoManager())
            undo->setActionName(text("Edit Tag Collection"));
        return;
    }
    if (OGMainWindowController* main = OGMainWindowController::sharedMainWindowController())
        OGNewTagCollectionCommand::makeTagCollection(*main, name, behavior, tagNames);
}
