/*
 * Builds the settings pane for the global hot keys: a table with an in-place shortcut recorder,
 * or, on a Wayland session without a backend, a list of commands to bind in the desktop's own
 * settings. The table model reads the shared controller's hot key objects directly, and their
 * change signals come back through it as dataChanged, which repaints the row and works out the
 * conflict warning anew. While a shortcut is recorded the hot keys are suspended, and the pane
 * writes each edited combination to the hot key at once. The login check box stands apart from
 * this and shows what the login items manager reports, not what was clicked.
 */
#include "shell/OGHotkeyPreferenceModule.h"

#include "appkit/tables/OGExtendedTableView.h"
#include "foundation/OGDebugRuntime.h"
#include "platform/desktop/HotkeyBackend.h"
#include "platform/desktop/PortalHotkeyBackend.h"
#include "platform/ui/Images.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"
#include "platform/ui/ValueTransformer.h"
#include "shell/OGConfigurableHotkey.h"
#include "shell/OGConfigurableHotkeyController.h"
#include "shell/OGHotkeyManager.h"
#include "shell/OGHotkeyTextView.h"
#include "shell/OGLoginItemsManager.h"
#include "shell/ShellLogging.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace hotkeypane {

// The English text is itself the lookup key, so changing a literal in this pane also changes which
// translation is asked for.
QString paneText(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english));
}

// These are the model's column numbers, and ColumnCount has to stay last: it is the number of
// columns, and ColumnCount - 1 is the right edge of each dataChanged range.
enum Column { EnabledIndex, TitleIndex, ShortcutIndex, ConflictIndex, ColumnCount };

// What a command line needs to survive a desktop's shell-like parsing.
QString shellQuoted(const QString& argument)
{
    // Characters such a parser leaves as they are. Anything else, such as a space, a dollar sign
    // or an accented letter, gets the whole argument quoted.
    static const QString plain =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@");
    // An empty argument is quoted as well, giving '', since without quotes it would vanish from
    // the command line.
    if (!argument.isEmpty() && std::all_of(argument.begin(), argument.end(), [](QChar c) { return plain.contains(c); }))
        return argument;
    QString quoted = argument;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

// The four hot keys, one row each, in the controller's order.
class HotkeyTableModel : public QAbstractTableModel
{
public:
    explicit HotkeyTableModel(QObject* parent) : QAbstractTableModel(parent) { reload(); }

    // Takes the controller's list afresh. A reset makes views drop their selection and open
    // editors, so changes of value go through rowChanged() or refreshAll() instead.
    void reload()
    {
        beginResetModel();
        // Without this, a hot key that is still in the list after a reload would be connected
        // twice and report each change twice.
        for (const QMetaObject::Connection& connection : m_connections)
            disconnect(connection);
        m_connections.clear();
        m_hotkeys.clear();
        for (OGConfigurableHotkey* hotkey : OGConfigurableHotkeyController::sharedHotkeyController().hotkeys()) {
            m_hotkeys.append(hotkey);
            // The loop deduces a single pointer type from this list, so a signal added here must
            // have the same signature as the others. Each connection carries its hot key, which
            // lets one handler find the row.
            for (auto signal : {&OGConfigurableHotkey::enabledChanged, &OGConfigurableHotkey::titleChanged,
                                &OGConfigurableHotkey::shortcutStringChanged, &OGConfigurableHotkey::hasConflictChanged,
                                &OGConfigurableHotkey::shouldDisplayConflictBadgeChanged,
                                &OGConfigurableHotkey::keyCodeChanged, &OGConfigurableHotkey::modifierFlagsChanged})
                m_connections << connect(hotkey, signal, this, [this, hotkey] { rowChanged(hotkey); });
        }
        endResetModel();
    }

    // Null for a row out of range, and also for a hot key that has been destroyed since the last
    // reload, so callers have to test the result.
    OGConfigurableHotkey* hotkeyAt(int row) const
    {
        return row >= 0 && row < m_hotkeys.size() ? m_hotkeys[row] : nullptr;
    }

    // The row is looked up when the signal arrives, and a hot key no longer listed is ignored. The
    // whole row is reported because one change can show in several cells: a new key alters the
    // shortcut text and may alter the badge.
    void rowChanged(OGConfigurableHotkey* hotkey)
    {
        const int row = int(m_hotkeys.indexOf(hotkey));
        if (row >= 0)
            Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
    }

    // For changes that no hot key signals itself, such as the session refusing a combination or
    // the portal choosing another trigger.
    void refreshAll()
    {
        // With no rows the last row would be -1, which gives an invalid index.
        if (!m_hotkeys.isEmpty())
            Q_EMIT dataChanged(index(0, 0), index(int(m_hotkeys.size()) - 1, ColumnCount - 1));
    }

    // A flat table: a valid parent is a cell, and cells have no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_hotkeys.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        switch (section) {
        case EnabledIndex:
            return paneText("On");
        case TitleIndex:
            return paneText("Action");
        case ShortcutIndex:
            return paneText("Shortcut");
        default:
            // The conflict column's heading is blank; the base class would have put the section's
            // number there.
            return QString();
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (index.column() == EnabledIndex)
            flags |= Qt::ItemIsUserCheckable;
        // Double clicks and the edit key open an editor only where this flag is set, so the other
        // columns never get one.
        if (index.column() == ShortcutIndex)
            flags |= Qt::ItemIsEditable;
        return flags;
    }

    // Roles a column does not handle leave the switch and end as an invalid QVariant, which tells
    // the view to use its own default.
    QVariant data(const QModelIndex& index, int role) const override
    {
        OGConfigurableHotkey* hotkey = hotkeyAt(index.row());
        if (!hotkey)
            return {};
        switch (index.column()) {
        case EnabledIndex:
            if (role == Qt::CheckStateRole)
                return hotkey->enabled() ? Qt::Checked : Qt::Unchecked;
            break;
        case TitleIndex:
            if (role == Qt::DisplayRole)
                return hotkey->title();
            break;
        case ShortcutIndex:
            if (role == Qt::DisplayRole || role == Qt::EditRole)
                return OGHotkeyPreferenceModule::shortcutText(hotkey);
            break;
        case ConflictIndex:
            if (role == Qt::DecorationRole) {
                // The badge's picture comes from a transformer looked up by name; when none is
                // registered under it, the cell stays empty. The tool tip and the warning below
                // the table ask the same shouldDisplayConflictBadge().
                const auto transformer = ui::ValueTransformer::valueTransformerForName(
                    OGConfigurableHotkeyController::HasConflictTransformerName);
                return transformer ? transformer->transformedValue(hotkey->shouldDisplayConflictBadge()) : QVariant();
            }
            if (role == Qt::ToolTipRole && hotkey->shouldDisplayConflictBadge())
                return paneText("Another program uses this combination.");
            break;
        default:
            break;
        }
        return {};
    }

    // Accepts the check box only. Shortcuts do not pass here: the delegate hands them to the pane.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        OGConfigurableHotkey* hotkey = hotkeyAt(index.row());
        if (!hotkey || index.column() != EnabledIndex || role != Qt::CheckStateRole)
            return false;
        // No dataChanged is emitted here; the hot key's enabledChanged, connected in reload(),
        // leads to it.
        hotkey->setEnabled(value.toInt() == Qt::Checked);
        return true;
    }

private:
    // Not owned. The pointers turn null when a hot key is destroyed, which hotkeyAt() passes on to
    // its callers.
    QList<QPointer<OGConfigurableHotkey>> m_hotkeys;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace hotkeypane

using namespace hotkeypane;

// The shortcut cells' editor: the pane's field editor, which records
// combinations while the hot keys are suspended.
class OGHotkeyShortcutDelegate : public QStyledItemDelegate
{
public:
    OGHotkeyShortcutDelegate(OGHotkeyPreferenceModule* pane, QObject* parent)
        : QStyledItemDelegate(parent), m_pane(pane)
    {
    }

    // The view calls this first and setEditorData() next, so the pane already knows the editor and
    // its row when the field is filled.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.column() != ShortcutIndex)
            return QStyledItemDelegate::createEditor(parent, option, index);
        auto* editor = new OGHotkeyTextView(parent);
        // A registered combination pressed now is recorded, not fired.
        OGHotkeyManager::sharedManager().suspendHotkeys();
        // Tying the resume to the editor's destruction gives each suspension exactly one resume,
        // whether the edit is committed, cancelled or cut short by the table going away. There is
        // no context object, so it also runs when the delegate is already gone.
        QObject::connect(editor, &QObject::destroyed, [] { OGHotkeyManager::sharedManager().resumeHotkeys(); });
        m_pane->editorOpened(editor, index.row());
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* textView = qobject_cast<OGHotkeyTextView*>(editor);
        // The cast holds because loadView() sets the model on the table directly; a proxy model
        // between them would break it.
        auto* model = static_cast<const HotkeyTableModel*>(index.model());
        OGConfigurableHotkey* hotkey = model->hotkeyAt(index.row());
        if (!textView || !hotkey)
            return QStyledItemDelegate::setEditorData(editor, index);
        // Only when the cell opens: the table asks again whenever the row
        // changes, and the row changes because of what the editor records.
        if (textView->property("loaded").toBool())
            return;
        // The mark is kept on the editor and dies with it, so the next editor opened for the same
        // cell loads again.
        textView->setProperty("loaded", true);
        textView->setKeyCode(hotkey->keyCode());
        textView->setModifierFlags(hotkey->modifierFlags());
        // This is our own combination, not shortcutText(): under the portal the cell may show the
        // desktop's trigger while the field shows the combination we ask for.
        textView->setText(
            OGHotkeyManager::sharedManager().hotkeyDisplayStringForKeyCode(hotkey->keyCode(), hotkey->modifierFlags()));
        textView->selectAll();
    }

    // The combination does not travel through the model's setData(). The pane reads it from the
    // editor it was given in createEditor() and writes it to the hot key.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        if (qobject_cast<OGHotkeyTextView*>(editor))
            m_pane->handleShortcutChanged();
        else
            QStyledItemDelegate::setModelData(editor, model, index);
    }

private:
    // Not owned, and used without a test, so the pane has to outlive any editing in the table.
    OGHotkeyPreferenceModule* m_pane;
};

void OGHotkeyPreferenceModule::registerModuleClass()
{
    OGPreferenceModule::registerModuleClass(
        ClassName,
        {[](const QVariantMap& configuration) { return std::make_unique<OGHotkeyPreferenceModule>(configuration); },
         [] { return QVariantMap(); }});
}

// The one path used to add, find and remove the login item and to print the commands. If these
// used different paths, the check box would miss the entry it had just added.
QString OGHotkeyPreferenceModule::applicationPath()
{
    return QCoreApplication::applicationFilePath();
}

// Both conditions are needed: a session of another kind without a backend still gets the table.
bool OGHotkeyPreferenceModule::showsCommandList()
{
    return desktop::sessionKind() == desktop::SessionKind::Wayland && !OGHotkeyManager::sharedManager().backend();
}

QString OGHotkeyPreferenceModule::shortcutText(OGConfigurableHotkey* hotkey)
{
    // Where the desktop's portal binds the hot keys, the desktop decides the
    // trigger: ours is only its first choice.
    if (auto* portal = qobject_cast<desktop::PortalHotkeyBackend*>(OGHotkeyManager::sharedManager().backend())) {
        // Falls through to our own text when the portal has no trigger under this name. Any other
        // backend, or none at all, makes the cast null and ends there too.
        if (const QString trigger = portal->triggerForName(hotkey->autosaveName()); !trigger.isEmpty())
            return trigger;
    }
    return hotkey->shortcutString();
}

OGHotkeyPreferenceModule::OGHotkeyPreferenceModule(const QVariantMap& configuration, QObject* parent)
    : OGPreferenceModule(configuration, parent)
{
    // Observing starts before loadView() has made the check box, so the callback can come too
    // early; synchronizeLaunchAtLoginCheckboxState() returns at once in that case.
    m_loginItemsObservation = NotificationCenter::defaultCenter().addObserver(
        OGLoginItemsManager::DidChangeNotification, nullptr,
        [this](const Notification&) { synchronizeLaunchAtLoginCheckboxState(); });
}

OGHotkeyPreferenceModule::~OGHotkeyPreferenceModule() = default;

// Set only when loadView() builds the table, not when it shows the command list.
OGExtendedTableView* OGHotkeyPreferenceModule::hotkeyTableView() const
{
    return m_tableView;
}

QWidget* OGHotkeyPreferenceModule::conflictWarningView() const
{
    return m_conflictWarningView;
}

QCheckBox* OGHotkeyPreferenceModule::launchAtLoginCheckbox() const
{
    return m_launchAtLoginCheckbox;
}

// The editor of the shortcut cell opened last, set anew by editorOpened().
OGHotkeyTextView* OGHotkeyPreferenceModule::hotkeyTextView() const
{
    return m_hotkeyTextView;
}

QLabel* OGHotkeyPreferenceModule::commandListView() const
{
    return m_commandList;
}

QWidget* OGHotkeyPreferenceModule::loadView()
{
    OGConfigurableHotkeyController& controller = OGConfigurableHotkeyController::sharedHotkeyController();
    // Has to come before the model is made: its constructor reads the controller's list, and the
    // table's fixed height is worked out from those rows.
    controller.loadDefaultHotkeys();

    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("hotkeyPreferences"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    if (showsCommandList()) {
        auto* intro = new QLabel(paneText("This desktop sets global shortcuts in its own keyboard settings. "
                                          "Add a custom shortcut there for each command:"),
                                 view);
        intro->setWordWrap(true);
        layout->addWidget(intro);
        // Quoted here for the shell and escaped for HTML below, in that order. A path /opt/R&D/app
        // becomes '/opt/R&D/app', then '/opt/R&amp;D/app' in the markup, and is shown and copied
        // in the quoted form.
        const QString program = shellQuoted(applicationPath());
        const struct
        {
            const char* title;
            const char* option;
        } commands[] = {{"Show Quick Input Panel", "--quick-input"},
                        {"Show Drop Dock", "--drop-dock"},
                        {"Find in Library", "--find-in-library"},
                        {"Activate Varnoth", "--activate"}};
        QString rows;
        // All three values go into one arg() call, which fills the places in a single pass.
        // Chained calls would take a %2 inside the program's path for a place to fill.
        for (const auto& command : commands)
            rows += QStringLiteral("<tr><td>%1&nbsp;&nbsp;</td><td><tt>%2 %3</tt></td></tr>")
                        .arg(paneText(command.title).toHtmlEscaped(), program.toHtmlEscaped(),
                             QString::fromLatin1(command.option));
        m_commandList = new QLabel(QStringLiteral("<table>%1</table>").arg(rows), view);
        m_commandList->setObjectName(QStringLiteral("hotkeyCommandList"));
        m_commandList->setTextFormat(Qt::RichText);
        // Lets the user select a command and copy it into the desktop's settings.
        m_commandList->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(m_commandList);
    } else {
        auto* model = new HotkeyTableModel(view);
        m_model = model;
        m_tableView = new OGExtendedTableView(view);
        m_tableView->setObjectName(QStringLiteral("hotkeyTableView"));
        m_tableView->setModel(model);
        m_tableView->setColumnIdentifier(EnabledIndex, EnabledColumn);
        m_tableView->setColumnIdentifier(TitleIndex, TitleColumn);
        m_tableView->setColumnIdentifier(ShortcutIndex, ShortcutColumn);
        m_tableView->setColumnIdentifier(ConflictIndex, ConflictColumn);
        m_tableView->setColumnUsesTextCell(EnabledIndex, false);
        m_tableView->setColumnUsesTextCell(ConflictIndex, false);
        m_tableView->setPreferredColumnIdentifierForReturnKeyEdit(ShortcutColumn);
        m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
        m_tableView->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked
                                     | QAbstractItemView::EditKeyPressed);
        // The view does not take ownership of a column's delegate, so the table is also given as
        // its parent.
        m_tableView->setItemDelegateForColumn(ShortcutIndex, new OGHotkeyShortcutDelegate(this, m_tableView));
        m_tableView->verticalHeader()->hide();
        m_tableView->setShowGrid(false);
        m_tableView->horizontalHeader()->setSectionResizeMode(EnabledIndex, QHeaderView::ResizeToContents);
        m_tableView->horizontalHeader()->setSectionResizeMode(TitleIndex, QHeaderView::Stretch);
        m_tableView->setColumnWidth(ShortcutIndex, 170);
        m_tableView->setColumnWidth(ConflictIndex, 24);
        // Mouse events of a scroll area's content go to its viewport, so a filter on the table
        // itself would not see the clicks.
        m_tableView->viewport()->installEventFilter(this);
        // Every row shows without scrolling: there are only ever four.
        m_tableView->setMinimumWidth(460);
        // Header, rows and both frame edges: a header of 25, four rows of 30 and a frame of 1 give
        // 25 + 120 + 2 = 147. The model must already be set, or the rows would count as nothing.
        m_tableView->setFixedHeight(m_tableView->horizontalHeader()->sizeHint().height()
                                    + m_tableView->verticalHeader()->length() + 2 * m_tableView->frameWidth());
        m_tableView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        layout->addWidget(m_tableView);
        connect(model, &QAbstractItemModel::dataChanged, this, &OGHotkeyPreferenceModule::updateConflictWarning);
        connect(model, &QAbstractItemModel::modelReset, this, &OGHotkeyPreferenceModule::updateConflictWarning);
        // The model is the context object, so the connection ends with it although the shared
        // manager lives on.
        connect(&OGHotkeyManager::sharedManager(), &OGHotkeyManager::registrationsChanged, model,
                [model] { model->refreshAll(); });
        if (auto* portal = qobject_cast<desktop::PortalHotkeyBackend*>(OGHotkeyManager::sharedManager().backend()))
            connect(portal, &desktop::PortalHotkeyBackend::triggersChanged, model, [model] { model->refreshAll(); });

        m_conflictWarningView = new QWidget(view);
        m_conflictWarningView->setObjectName(QStringLiteral("conflictWarningView"));
        auto* warning = new QHBoxLayout(m_conflictWarningView);
        warning->setContentsMargins(0, 0, 0, 0);
        auto* badge = new QLabel(m_conflictWarningView);
        badge->setPixmap(ui::Images::named(QStringLiteral("AlertCautionIcon_small")).pixmap(16, 16));
        warning->addWidget(badge, 0, Qt::AlignTop);
        auto* text = new QLabel(paneText("Another program already uses a combination marked with this sign, so that "
                                         "hot key may not work. Choose another combination, or change it in the "
                                         "other program."),
                                m_conflictWarningView);
        text->setWordWrap(true);
        warning->addWidget(text, 1);
        layout->addWidget(m_conflictWarningView);
        // Hidden until a conflict is known, so that the first one is told;
        // its room is kept, so the pane does not change size under the user.
        QSizePolicy policy = m_conflictWarningView->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        m_conflictWarningView->setSizePolicy(policy);
        m_conflictWarningView->hide();
        // The model's first reload ran in its constructor, before the connections above existed,
        // so a conflict already known has to be looked up here.
        updateConflictWarning();
    }

    m_launchAtLoginCheckbox = new QCheckBox(paneText("Open Varnoth at login"), view);
    m_launchAtLoginCheckbox->setObjectName(QStringLiteral("launchAtLoginCheckbox"));
    // clicked comes from the user's action and not from setChecked(), so showing the stored state
    // does not add or remove a login item.
    connect(m_launchAtLoginCheckbox, &QCheckBox::clicked, this, &OGHotkeyPreferenceModule::openAtLoginCheckboxAction);
    synchronizeLaunchAtLoginCheckboxState();

    // The check box and the reset share the last row; the reset brings back
    // the hot keys only, whatever the command list or the table shows.
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_launchAtLoginCheckbox);
    bottom->addStretch(1);
    auto* reset = new QPushButton(paneText("Restore Defaults"), view);
    reset->setObjectName(QStringLiteral("resetButton"));
    // The action's name must match the one validateItem() tests, which is what enables it.
    connect(reset, &QPushButton::clicked, this,
            [this] { performAction(QStringLiteral("resetToModuleDefaults:"), nullptr); });
    bottom->addWidget(reset);
    // Has to be in place before the size is fixed: the hint counts what the layout holds by then,
    // including the room kept for the hidden warning.
    layout->addLayout(bottom);
    // No empty band below the last row: the pane is as tall as its content.
    view->setFixedSize(view->sizeHint());
    return view;
}

void OGHotkeyPreferenceModule::updateConflictWarning()
{
    // There is no warning view when the command list is shown.
    if (!m_conflictWarningView)
        return;
    bool conflict = false;
    for (OGConfigurableHotkey* hotkey : OGConfigurableHotkeyController::sharedHotkeyController().hotkeys())
        conflict = conflict || hotkey->shouldDisplayConflictBadge();
    // isHidden() is the view's own setting, whereas isVisible() would be false as long as the
    // pane's window is not on screen. The comparison limits the message to real changes.
    if (conflict != !m_conflictWarningView->isHidden())
        qCDebug(lcShell) << (conflict ? "The hot keys' conflict warning is shown"
                                      : "The hot keys' conflict warning is hidden");
    m_conflictWarningView->setVisible(conflict);
}

bool OGHotkeyPreferenceModule::eventFilter(QObject* watched, QEvent* event)
{
    // A click in the "enabled" column toggles the hot key and leaves the
    // selection alone.
    // Only mouse events are looked at: the others also come while the table
    // is being taken apart.
    const bool click = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease
                       || event->type() == QEvent::MouseButtonDblClick;
    if (click && m_tableView && watched == m_tableView->viewport()) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = m_tableView->indexAt(mouse->position().toPoint());
        // Toggling happens on the left button's press alone, but presses, releases and double
        // clicks of all buttons in this column are swallowed. A double click arrives as press,
        // release, double click, release and so toggles once, and the table cannot select the row
        // or toggle the box again by itself.
        if (index.isValid() && index.column() == EnabledIndex) {
            if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
                if (OGConfigurableHotkey* hotkey =
                        static_cast<HotkeyTableModel*>(m_model.data())->hotkeyAt(index.row()))
                    hotkey->setEnabled(!hotkey->enabled());
            }
            return true;
        }
    }
    return OGPreferenceModule::eventFilter(watched, event);
}

// The row is kept as a plain number, which is valid as long as the controller's order does not
// change during the edit.
void OGHotkeyPreferenceModule::editorOpened(OGHotkeyTextView* editor, int row)
{
    m_hotkeyTextView = editor;
    m_editedRow = row;
    // Each edit is written at once. When the cell closes, setModelData() calls the same handler
    // again, which repeats the same values.
    connect(editor, &OGHotkeyTextView::combinationEdited, this, &OGHotkeyPreferenceModule::handleShortcutChanged);
}

void OGHotkeyPreferenceModule::handleShortcutChanged()
{
    if (!m_hotkeyTextView || !m_model)
        return;
    OGConfigurableHotkey* hotkey = static_cast<HotkeyTableModel*>(m_model.data())->hotkeyAt(m_editedRow);
    if (!hotkey)
        return;
    // Both values are read before either is set, because the first setter's signal already reaches
    // the table and its open editor.
    const quint64 modifierFlags = m_hotkeyTextView->modifierFlags();
    const uint keyCode = m_hotkeyTextView->keyCode();
    // Between the two setters the hot key holds the new modifiers with the old key. Going from
    // Ctrl and key 30 to Alt and key 48, a listener to the first change can see Alt with 30.
    hotkey->setModifierFlags(modifierFlags);
    hotkey->setKeyCode(keyCode);
}

void OGHotkeyPreferenceModule::openAtLoginCheckboxAction()
{
    OGLoginItemsManager* manager = OGLoginItemsManager::sharedManager();
    if (!manager || !m_launchAtLoginCheckbox)
        return;
    // By the time clicked arrives the box has already changed, so isChecked() is what the user
    // wants now.
    if (m_launchAtLoginCheckbox->isChecked())
        manager->addLoginItemWithPath(applicationPath(), true);
    else
        manager->removeLoginItemWithPath(applicationPath());
    // The box tells what the desktop will do: an entry that could not be
    // written (or removed) must not look as if it had been.
    synchronizeLaunchAtLoginCheckboxState();
}

void OGHotkeyPreferenceModule::synchronizeLaunchAtLoginCheckboxState()
{
    if (!m_launchAtLoginCheckbox)
        return;
    // Keeps the changes below from being announced as if the box had been toggled.
    const QSignalBlocker block(m_launchAtLoginCheckbox);
    // When the runtime setting turns login items off, the box is cleared and disabled whatever
    // entry may exist.
    if (!OGDebugRuntime::sharedRuntime().updateLoginItem()) {
        m_launchAtLoginCheckbox->setChecked(false);
        m_launchAtLoginCheckbox->setEnabled(false);
        return;
    }
    OGLoginItemsManager* manager = OGLoginItemsManager::sharedManager();
    // Without a manager the box is disabled and unchecked; the test in the next line also keeps a
    // null manager from being asked.
    m_launchAtLoginCheckbox->setEnabled(manager != nullptr);
    m_launchAtLoginCheckbox->setChecked(manager && manager->hasLoginItemWithPath(applicationPath()));
}

bool OGHotkeyPreferenceModule::validateItem(ui::ValidatedItem& item)
{
    // The hot keys' defaults are the controller's, not a defaults file's.
    if (item.action == QLatin1String("resetToModuleDefaults:")) {
        // Enabled without asking the base class, even when the hot keys already have their default
        // values.
        item.enabled = true;
        return true;
    }
    return OGPreferenceModule::validateItem(item);
}

void OGHotkeyPreferenceModule::resetToDefaults()
{
    OGPreferenceModule::resetToDefaults();
    OGConfigurableHotkeyController::sharedHotkeyController().resetToDefaults();
    // The command list has no model to refresh, but the controller's hot keys have been reset all
    // the same.
    if (m_model)
        static_cast<HotkeyTableModel*>(m_model.data())->refreshAll();
}
