/*
 * Runs the sheet that adds tags to a set of items, removes them or replaces them.
 * beginChangeTagsSheetForItems() creates a controller and shows its window; sheetDidEnd() applies
 * the change if the sheet was confirmed, and disposes of the controller either way. In between,
 * the items are held as object IDs and fetched again at the end. Changes to the mode, the names or
 * the selection flag go through updateInterface(), which renews the caption.
 */
#include "mainwindow/OGChangeTagsWindowController.h"

#include "appkit/controls/OGTokenField.h"
#include "model/OGItem.h"
#include "model/OGTagManager.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/UndoManager.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Strings.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QVBoxLayout>

using namespace objectstore;

namespace {

QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english), QStringLiteral("OGMetadataEditor"));
}

// Holds plain pointers and owns nothing: a controller must leave the set before it is gone, which
// sheetDidEnd() and the destructor both see to.
QSet<OGChangeTagsWindowController*>& running()
{
    static QSet<OGChangeTagsWindowController*> controllers;
    return controllers;
}

} // namespace

OGChangeTagsWindowController* OGChangeTagsWindowController::beginChangeTagsSheetForItems(const QList<ObjectRef>& items,
                                                                                         bool isSelection,
                                                                                         ManagedObjectContext* context,
                                                                                         QWidget* window)
{
    // The controller has no parent and deletes itself in sheetDidEnd(), so a caller must not
    // delete the returned pointer or keep it past the end of the sheet.
    auto* controller = new OGChangeTagsWindowController(items, context);
    controller->setOperatingOnSelectedItems(isSelection);
    running().insert(controller);
    ui::Sheet::begin(controller->window(), window, [controller](int code) { controller->sheetDidEnd(code); });
    return controller;
}

QList<OGChangeTagsWindowController*> OGChangeTagsWindowController::runningControllers()
{
    return running().values();
}

OGChangeTagsWindowController::OGChangeTagsWindowController(const QList<ObjectRef>& items, ManagedObjectContext* context)
    : m_context(context)
{
    // Null references are left out, so the count in the caption covers real items only.
    for (const ObjectRef& item : items)
        if (item)
            m_items.append(item->objectID());
}

OGChangeTagsWindowController::~OGChangeTagsWindowController()
{
    // Covers a controller deleted without its sheet ending; after sheetDidEnd() the pointer is
    // already out and this does nothing.
    running().remove(this);
}

void OGChangeTagsWindowController::setOperatingOnSelectedItems(bool selected)
{
    m_operatingOnSelectedItems = selected;
    updateInterface();
}

// Called by code and by the combo box's own signal. Setting the index calls this method again, and
// the comparison stops it there: going from 0 to 2, the inner call finds the box already at 2 and
// just updates the interface.
void OGChangeTagsWindowController::setChangeMode(int mode)
{
    m_changeMode = mode;
    if (m_modeControl && m_modeControl->currentIndex() != mode)
        m_modeControl->setCurrentIndex(mode);
    updateInterface();
}

QStringList OGChangeTagsWindowController::tagNames() const
{
    return tagNamesInField();
}

void OGChangeTagsWindowController::setTagNames(const QStringList& names)
{
    // Makes sure the field exists, as it is created with the window.
    window();
    m_tagNamesField->setObjectValue(names);
    updateInterface();
}

// The rows follow the order of the combo box, whose index is the mode. Mode 1 with no selection
// and a count of 3 picks form 2, "the following tags from %d items:"; a count of 0 takes the
// plural as well. Another mode, such as the -1 of a box with no current entry, gives an empty
// string.
QString OGChangeTagsWindowController::captionForMode(int mode, bool selection, qsizetype count)
{
    static const char* const captions[3][3] = {
        {"the following tags to the selected items:", "the following tags to %d item:",
         "the following tags to %d items:"},
        {"the following tags from the selected items:", "the following tags from %d item:",
         "the following tags from %d items:"},
        {"the tags for the selected items to:", "the tags for %d item to:", "the tags for %d items to:"},
    };
    if (mode < 0 || mode > 2)
        return {};
    const int form = selection ? 0 : (count == 1 ? 1 : 2);
    return ui::localizedFormat(QString::fromUtf8(captions[mode][form]), int(count));
}

QString OGChangeTagsWindowController::changeModeCaptionString() const
{
    return captionForMode(m_changeMode, m_operatingOnSelectedItems, m_items.size());
}

// Builds the window at the first call and returns the same one afterwards.
QDialog* OGChangeTagsWindowController::window()
{
    if (m_window)
        return m_window;
    makeWindow(QStringLiteral("OGChangeTagsPanel"), text("Change Tags"));
    auto* layout = new QVBoxLayout(m_window);
    auto* modeRow = new QHBoxLayout;
    m_modeControl = new QComboBox(m_window);
    m_modeControl->setObjectName(QStringLiteral("changeMode"));
    m_modeControl->addItems({text("Add"), text("Remove"), text("Replace")});
    m_modeControl->setCurrentIndex(m_changeMode);
    m_caption = new QLabel(m_window);
    m_caption->setObjectName(QStringLiteral("changeModeCaption"));
    modeRow->addWidget(m_modeControl);
    modeRow->addWidget(m_caption, 1);
    layout->addLayout(modeRow);
    layout->addWidget(makeTagNamesField(360));
    addButtons(layout);
    // Connected after the box has its entries and index, so filling it does not call
    // setChangeMode().
    connect(m_modeControl, &QComboBox::currentIndexChanged, this, [this](int index) { setChangeMode(index); });
    connect(m_tagNamesField, &OGTokenField::objectValueChanged, this, [this] { updateInterface(); });
    if (QLineEdit* editor = m_tagNamesField->editor())
        connect(editor, &QLineEdit::textChanged, this, [this] { updateInterface(); });
    updateInterface();
    return m_window;
}

void OGChangeTagsWindowController::updateInterface()
{
    // The label is missing until window() has run, and setOperatingOnSelectedItems() is called
    // before that.
    if (m_caption)
        m_caption->setText(changeModeCaptionString());
    OGTagSheetController::updateInterface();
}

void OGChangeTagsWindowController::sheetDidEnd(int returnCode)
{
    const QStringList names = tagNames();
    if (m_window)
        m_window->hide();
    QWidget* parent = m_window ? m_window->parentWidget() : nullptr;
    // Runs on every return below. deleteLater() rather than delete, because the sheet's callback
    // is still running in this object.
    const auto finish = qScopeGuard([this] {
        running().remove(this);
        deleteLater();
    });
    // Without names nothing changes in any mode, so Replace with an empty field leaves the items'
    // tags alone.
    if (returnCode != 1 || !m_context || !m_context->coordinator() || names.isEmpty())
        return;

    QVariantList ids;
    for (const ManagedObjectID& id : std::as_const(m_items))
        ids.append(QVariant::fromValue(id));
    FetchRequest request(m_context->coordinator()->model()->entity(QStringLiteral("Item")),
                         Predicate::fromFormat(QStringLiteral("SELF IN %@"), {QVariant(ids)}));
    auto items = m_context->fetchObjects(request);
    if (!items) {
        ui::presentError(items.error(), parent);
        return;
    }
    auto& manager = OGTagManager::sharedManager();
    // Remove creates no tags, since a tag that does not exist yet cannot be on an item. A failure
    // is reported, but the work goes on with the tags that can be found.
    if (m_changeMode != Remove) {
        if (auto created = manager.createTagsForNames(names); !created)
            ui::presentError(created.error(), parent);
    }
    ObjectSet tags;
    // Names without a tag in this context are skipped, as happens in Remove mode with a name that
    // was never used.
    for (const QString& name : names)
        if (auto tag = manager.tagForName(name, m_context))
            tags.insert(tag);
    // Changes already pending are processed before the tag changes, and those in turn before the
    // undo action gets its name.
    m_context->processPendingChanges();
    for (const ObjectRef& object : std::as_const(*items)) {
        auto item = std::dynamic_pointer_cast<OGItem>(object);
        if (!item)
            continue;
        if (m_changeMode == Add)
            item->addTags(tags);
        else if (m_changeMode == Remove)
            item->removeTags(tags);
        else
            item->setTags(tags);
    }
    m_context->processPendingChanges();
    if (UndoManager* undo = m_context->undoManager())
        undo->setActionName(text("Change Tags"));
}
