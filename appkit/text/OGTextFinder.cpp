/*
 * Runs find and replace for whichever text the user is working in, and builds the panel that
 * controls it. Menu items and panel buttons arrive as tags in performFindPanelAction, which first
 * copies the panel's fields into the finder and then calls the matching method. Each method looks
 * up the target anew, from the main window's provider or its focused widget, and asks what it can
 * do before using it. The find string and its options are shared through OGFindBuffer. An event
 * filter on the application watches keys, focus and window activation to keep the buttons up to
 * date.
 */
#include "appkit/text/OGTextFinder.h"

#include "appkit/text/OGFindBuffer.h"
#include "appkit/text/TextFinderStringExtensions.h"
#include "platform/core/SharedInstance.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Binding.h"
#include "platform/ui/ModifierFlags.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"
#include "platform/ui/WindowFrameAutosave.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <optional>

namespace {

// The tag a panel button sends; buttons keep it as a property, menu items as
// their action tag.
const char* const buttonTagProperty = "findPanelTag";

// Being constinit, it is ready before any code runs, whatever the order in which other static
// objects are made.
constinit SharedInstance<OGTextFinder> sharedInstance;

// A view that is hidden, or inside a hidden view, is no target.
OGTextFinderTarget* shownTarget(OGTextFinderTarget* target)
{
    if (!target)
        return nullptr;
    // isVisibleTo looks at the parents up to the window but not at whether the window itself is
    // shown. A target without a view passes.
    if (QWidget* view = target->view(); view && (view->isHidden() || !view->isVisibleTo(view->window())))
        return nullptr;
    return target;
}

// A widget counts as inside itself, and a null widget is inside nothing. The walk ends at the
// first window, so a dialog is not inside the view that is its parent.
bool isInside(const QWidget* widget, const QWidget* ancestor)
{
    for (const QWidget* each = widget; each; each = each->parentWidget()) {
        if (each == ancestor)
            return true;
        if (each->isWindow())
            break;
    }
    return false;
}

} // namespace

OGTextFinder* OGTextFinder::sharedTextFinder()
{
    return sharedInstance.get([] { return std::unique_ptr<OGTextFinder>(new OGTextFinder); });
}

void OGTextFinder::resetSharedTextFinder()
{
    sharedInstance.reset();
}

// Not a child of the application: its panel must not be deleted after the
// application has taken its windows down. The shared finder ends with the
// other shared services, while the application lives.
OGTextFinder::OGTextFinder() : m_validation(this, [this] { validatePanel(false); })
{
    // Registers one action for all tags; the second function decides whether each menu item is
    // enabled.
    handleAction(
        PerformFindPanelAction, [this](QObject* sender) { performFindPanelAction(sender); },
        [this](ui::ValidatedItem& item) { validateMenuItem(item); });
    loadFindStringFromPasteboard();
    // Without a QGuiApplication neither the reload on activation nor the event filter is set up.
    // The filter sits on the application, so it sees the events of all its objects and has to stay
    // cheap.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                loadFindStringFromPasteboard();
        });
        application->installEventFilter(this);
    }
    if (ui::ActionRouter* router = ui::ActionRouter::instance())
        connect(router, &ui::ActionRouter::shownActionsValidated, this, [this] { validatePanel(false); });
}

OGTextFinder::~OGTextFinder()
{
    // The application object may already be gone when the finder ends.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    // The panel has no parent, so it is deleted here. If it went earlier the pointer is null and
    // the delete does nothing.
    delete m_findPanel.data();
}

// Properties. The find string is announced only when it really changes; the
// panel's bindings and other observers rely on that.

void OGTextFinder::setFindString(const QString& string, bool writeToPasteboard)
{
    if (string != m_findString) {
        m_findString = string;
        emit findStringChanged();
    }
    // Written even when the string is the same, because the case and match options beside it may
    // have changed. A null string is not written and leaves the buffer as it was; an empty one
    // that is not null is written.
    if (writeToPasteboard && !string.isNull()) {
        const QVariantMap options{
            {OGFindBuffer::CaseInsensitiveSearchKey, m_caseInsensitive},
            {OGFindBuffer::SubstringMatchKey, OGFindBuffer::substringMatchForMatchType(m_matchType)},
        };
        OGFindBuffer::shared().write(string, options);
    }
}

void OGTextFinder::setReplaceString(const QString& string)
{
    if (string == m_replaceString)
        return;
    m_replaceString = string;
    emit replaceStringChanged();
}

void OGTextFinder::setStatusString(const QString& string)
{
    if (string == m_statusString)
        return;
    m_statusString = string;
    emit statusStringChanged();
}

void OGTextFinder::setCaseInsensitive(bool caseInsensitive)
{
    if (caseInsensitive == m_caseInsensitive)
        return;
    m_caseInsensitive = caseInsensitive;
    emit caseInsensitiveChanged();
}

void OGTextFinder::setWrapsAround(bool wrapsAround)
{
    if (wrapsAround == m_wrapsAround)
        return;
    m_wrapsAround = wrapsAround;
    emit wrapsAroundChanged();
}

void OGTextFinder::setMatchType(int matchType)
{
    if (matchType == m_matchType)
        return;
    m_matchType = matchType;
    emit matchTypeChanged();
}

void OGTextFinder::setLastFindWasSuccessful(bool successful)
{
    if (successful == m_lastFindWasSuccessful)
        return;
    m_lastFindWasSuccessful = successful;
    emit lastFindWasSuccessfulChanged();
}

void OGTextFinder::loadFindStringFromPasteboard()
{
    // Text typed into the find field but not yet used wins over the buffer. takeFieldValues clears
    // the flag when an action takes the text over.
    if (m_findStringChangedInUI)
        return;
    const OGFindBuffer& buffer = OGFindBuffer::shared();
    // An empty buffer leaves the current string alone. The string is not written back, as it has
    // just come from there.
    if (!buffer.string().isEmpty())
        setFindString(buffer.string(), false);
    const QVariant options = buffer.options();
    if (options.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap dictionary = options.toMap();
    // A key missing from the options leaves the finder's setting as it is.
    if (const QVariant value = dictionary.value(OGFindBuffer::CaseInsensitiveSearchKey); value.isValid())
        setCaseInsensitive(value.toBool());
    // The buffer keeps its own code for the kind of match, so it is translated here and back again
    // in setFindString.
    if (const QVariant value = dictionary.value(OGFindBuffer::SubstringMatchKey); value.isValid())
        setMatchType(OGFindBuffer::matchTypeForSubstringMatch(value.toUInt()));
}

// Targets

OGTextFinderTarget* OGTextFinder::textFinderTarget() const
{
    return textFinderTarget(ui::mainWindow());
}

OGTextFinderTarget* OGTextFinder::textFinderTarget(QWidget* window) const
{
    if (!window)
        return nullptr;
    // The window's controller chooses, when it offers a choice, even when it
    // chooses none.
    if (auto* provider = textFinderTargetProvider(window))
        return shownTarget(provider->textFinderTarget());
    // Next in line is the object that ui::responder gives for the window; like the controller, its
    // answer is final even when it is none.
    if (auto* provider = dynamic_cast<OGTextFinderTargetProvider*>(ui::responder(window)))
        return shownTarget(provider->textFinderTarget());
    // Without a provider the search goes from the focused widget outwards, so the innermost widget
    // that can find is chosen.
    for (QWidget* widget = window->focusWidget(); widget; widget = widget->parentWidget()) {
        OGTextFinderTarget* target = textFinderTargetForWidget(widget);
        if (target && target->respondsTo(OGTextFinderTarget::Operation::Find)) {
            // A target that declines the find panel ends the search. Going on outwards would
            // search some enclosing view instead of the text that has the focus.
            if (target->respondsTo(OGTextFinderTarget::Operation::UsesFindPanel) && !target->usesFindPanel())
                return nullptr;
            return shownTarget(target);
        }
        if (widget == window)
            break;
    }
    return nullptr;
}

QWidget* OGTextFinder::enterSelectionWidget() const
{
    QWidget* window = QApplication::activeWindow();
    // When the panel itself is in front, the selection meant is the one in the main window, not
    // the one in the panel's own fields.
    if (!window || (m_findPanel && window == m_findPanel.data()))
        window = ui::mainWindow();
    if (!window)
        return nullptr;
    for (QWidget* widget = window->focusWidget(); widget; widget = widget->parentWidget()) {
        // A plain line edit needs no target of its own here: its selected text can serve as find
        // string, though textFinderTarget does not choose it for that.
        if (qobject_cast<QLineEdit*>(widget))
            return widget;
        if (OGTextFinderTarget* target = textFinderTargetForWidget(widget);
            target
            && (target->respondsTo(OGTextFinderTarget::Operation::SelectedString)
                || target->respondsTo(OGTextFinderTarget::Operation::StringAndSelectedRange)))
            return widget;
        if (widget == window)
            break;
    }
    return nullptr;
}

QString OGTextFinder::enterSelectionString() const
{
    QWidget* widget = enterSelectionWidget();
    if (!widget)
        return {};
    if (auto* field = qobject_cast<QLineEdit*>(widget))
        return field->selectedText();
    // Not null here: enterSelectionWidget returns a widget other than a line edit only if it has a
    // target with one of the two operations.
    OGTextFinderTarget* target = textFinderTargetForWidget(widget);
    if (target->respondsTo(OGTextFinderTarget::Operation::SelectedString))
        return target->selectedString();
    // Targets that give no selected string give their whole text and a range, from which the
    // selection is cut out.
    const TextRange range = target->selectedRange();
    if (range.isEmpty())
        return {};
    return target->string().mid(range.location, range.length);
}

int OGTextFinder::enterSelectionStringLength() const
{
    return int(enterSelectionString().size());
}

// Actions

void OGTextFinder::performFindPanelAction(QObject* sender)
{
    if (!sender)
        return;
    // The property is read at the time of the click, since validatePanel swaps the tag of the
    // Replace All button. Senders without it, such as menu items, give their action tag.
    const QVariant buttonTag = sender->property(buttonTagProperty);
    performFindPanelAction(buttonTag.isValid() ? buttonTag.toInt() : ui::actionTag(sender));
}

void OGTextFinder::takeFieldValues()
{
    // Without a panel there are no fields to read, and the strings already held are used.
    if (!m_findPanel)
        return;
    // Ends the fields' pending edits, so that they show the finder's strings
    // again from now on.
    m_textFinderController->commitEditing();
    // Read only after the pending edits are committed. This also writes the string and the current
    // options to the find buffer.
    setFindString(m_findStringField->text(), true);
    setReplaceString(m_replaceStringField->text());
    m_findStringChangedInUI = false;
}

void OGTextFinder::performFindPanelAction(int tag)
{
    // Showing the panel is no search, so it neither takes the fields over nor clears the last
    // status.
    if (tag == ShowFindPanelTag) {
        orderFrontFindPanel();
        return;
    }
    // Has to come before the switch: the actions below work with m_findString and m_replaceString,
    // not with the fields.
    takeFieldValues();
    setStatusString(QString());

    switch (tag) {
    case NextTag:
        findNext();
        break;
    case NextAndCloseTag:
        // The panel closes only on a hit, so after a miss it stays with its message. The answer
        // can come later, hence the weak pointer to the finder.
        find(false, [self = QPointer<OGTextFinder>(this)](bool found) {
            if (found && self)
                self->orderOutFindPanel();
        });
        break;
    case PreviousTag:
        findPrevious();
        break;
    case ReplaceAllTag:
        replaceAll();
        break;
    case ReplaceTag:
        replace();
        break;
    case ReplaceAndFindTag:
        replaceAndFind();
        break;
    case SetFindStringTag:
        useSelectionForFindString();
        // Returns rather than breaks: the find field has just been given the focus, and the code
        // after the switch would move it to the text.
        return;
    case ReplaceAllInSelectionTag:
        replaceAllInSelection();
        return;
    default:
        return;
    }

    // The user goes on in the text, not in the panel.
    if (OGTextFinderTarget* target = textFinderTarget()) {
        if (QWidget* view = target->view()) {
            // A focused child of the view keeps the focus; it is set only when it lies elsewhere
            // in that window.
            if (!isInside(view->window()->focusWidget(), view))
                view->setFocus(Qt::OtherFocusReason);
        }
    }
}

void OGTextFinder::notFound()
{
    setStatusString(ui::localizedString(QStringLiteral("Not found")));
    ui::beep();
}

// Takes one of two ways. A target that can answer later is asked with a callback, any other is
// searched at once. Both ways record the result, report a miss and then call `then`. An empty find
// string takes the second way and counts as not found, without the target being asked.
bool OGTextFinder::find(bool backwards, const std::function<void(bool found)>& then)
{
    OGTextFinderTarget* target = textFinderTarget();
    if (target && target->respondsTo(OGTextFinderTarget::Operation::FindWithCompletion) && !m_findString.isEmpty()) {
        // The panel stays responsive while the target searches; the answer
        // may come after the finder or the target is gone.
        auto answered = std::make_shared<std::optional<bool>>();
        target->findString(m_findString, m_matchType, m_caseInsensitive, backwards, m_wrapsAround,
                           [self = QPointer<OGTextFinder>(this), then, answered](bool found) {
                               *answered = found;
                               // With the finder gone, `then` is not called either.
                               if (!self)
                                   return;
                               self->setLastFindWasSuccessful(found);
                               if (!found)
                                   self->notFound();
                               if (then)
                                   then(found);
                           });
        // True only when the target answered with a hit before the call returned. False can also
        // mean that the answer is still to come, so code that needs the result must use `then`.
        return answered->value_or(false);
    }
    bool found = false;
    if (target && target->respondsTo(OGTextFinderTarget::Operation::Find) && !m_findString.isEmpty())
        found = target->findString(m_findString, m_matchType, m_caseInsensitive, backwards, m_wrapsAround);
    setLastFindWasSuccessful(found);
    if (!found)
        notFound();
    if (then)
        then(found);
    return found;
}

bool OGTextFinder::findNext()
{
    return find(false);
}

bool OGTextFinder::findPrevious()
{
    return find(true);
}

// Replaces whatever the target has selected; whether that is a match of the find string is not
// checked here.
void OGTextFinder::replace()
{
    OGTextFinderTarget* target = textFinderTarget();
    if (target && target->respondsTo(OGTextFinderTarget::Operation::ReplaceSelection))
        target->replaceSelectionWithString(m_replaceString);
    setStatusString(QString());
}

void OGTextFinder::replaceAndFind()
{
    // Replacing first clears the status, so a message from the search after it stays visible.
    replace();
    findNext();
}

void OGTextFinder::replaceEveryOccurrence(bool selectionOnly)
{
    OGTextFinderTarget* target = textFinderTarget();
    bool replaced = false;
    // Missing target, missing operation, empty find string and a target that replaced nothing all
    // end in the same "Not found" and beep.
    if (target && target->respondsTo(OGTextFinderTarget::Operation::ReplaceEveryOccurrence) && !m_findString.isEmpty())
        replaced = target->replaceEveryOccurrenceOfString(m_findString, m_matchType, m_caseInsensitive, m_replaceString,
                                                          selectionOnly);
    if (!replaced)
        notFound();
}

void OGTextFinder::replaceAll()
{
    replaceEveryOccurrence(false);
}

void OGTextFinder::replaceAllInSelection()
{
    replaceEveryOccurrence(true);
}

void OGTextFinder::useSelectionForFindString()
{
    // With nothing selected the find string becomes empty. Menu validation disables the item in
    // that case.
    setFindString(enterSelectionString(), true);
    if (m_findPanel && m_findStringField)
        m_findStringField->setFocus(Qt::OtherFocusReason);
}

// Panel

QWidget* OGTextFinder::findPanel(bool create)
{
    // Built on first request only; with `create` false the result is null until then.
    if (!m_findPanel && create)
        loadPanel();
    return m_findPanel.data();
}

void OGTextFinder::loadPanel()
{
    // The unique_ptr owns the panel while it is being built; release() at the end passes it to
    // m_findPanel, from where the destructor deletes it.
    auto panel = std::make_unique<QWidget>(nullptr, Qt::Tool);
    panel->setObjectName(PanelAutosaveName);
    panel->setWindowTitle(ui::localizedString(QStringLiteral("Find")));

    m_textFinderController = new ui::ObjectController(panel.get());
    // Makes the finder the controller's content, so that key paths such as "selection.findString"
    // in the bindings below lead to its properties.
    m_textFinderController->setContentQObject(this);

    m_findStringField = new QLineEdit;
    m_replaceStringField = new QLineEdit;
    m_caseInsensitiveCheckBox = new QCheckBox(ui::localizedString(QStringLiteral("Ignore Case")));
    m_wrapsAroundCheckBox = new QCheckBox(ui::localizedString(QStringLiteral("Wrap Around")));
    m_matchTypePopUp = new QComboBox;
    const std::pair<const char*, int> matchTypes[] = {
        {"Contains", OGTextFinderMatchContains},
        {"Starts With", OGTextFinderMatchStartsWith},
        {"Ends With", OGTextFinderMatchEndsWith},
        {"Whole Word", OGTextFinderMatchWholeWord},
    };
    // The tag goes along as item data; the selectedTag binding and the enabling of rows in
    // validatePanel depend on it.
    for (const auto& [title, tag] : matchTypes)
        m_matchTypePopUp->addItem(ui::localizedString(QString::fromLatin1(title)), tag);
    m_statusField = new QLabel;

    auto makeButton = [](const char* title, int tag) {
        // A button's "&" marks its mnemonic; the title shows it as written.
        auto* button = new QPushButton(
            ui::localizedString(QString::fromLatin1(title)).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // performFindPanelAction reads this property to know what the button does.
        button->setProperty(buttonTagProperty, tag);
        button->setAutoDefault(false);
        return button;
    };
    m_replaceAllButton = makeButton("Replace All", ReplaceAllTag);
    m_replaceButton = makeButton("Replace", ReplaceTag);
    m_replaceAndFindButton = makeButton("Replace & Find", ReplaceAndFindTag);
    m_findPreviousButton = makeButton("Previous", PreviousTag);
    m_findNextButton = makeButton("Next", NextTag);
    m_findNextButton->setDefault(true);
    // The Find menu's keys, which the panel does not reach while it has the
    // keyboard.
    m_findNextButton->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    m_findPreviousButton->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G));

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(ui::localizedString(QStringLiteral("Find:"))), 0, 0, Qt::AlignRight);
    fields->addWidget(m_findStringField, 0, 1);
    fields->addWidget(new QLabel(ui::localizedString(QStringLiteral("Replace with:"))), 1, 0, Qt::AlignRight);
    fields->addWidget(m_replaceStringField, 1, 1);
    auto* options = new QHBoxLayout;
    options->addWidget(m_caseInsensitiveCheckBox);
    options->addWidget(m_wrapsAroundCheckBox);
    options->addStretch();
    options->addWidget(m_matchTypePopUp);
    fields->addLayout(options, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_replaceAllButton);
    buttons->addWidget(m_replaceButton);
    buttons->addWidget(m_replaceAndFindButton);
    buttons->addStretch();
    buttons->addWidget(m_findPreviousButton);
    buttons->addWidget(m_findNextButton);
    // The fields and buttons were made without a parent; joining this layout makes the panel their
    // owner.
    auto* layout = new QVBoxLayout(panel.get());
    layout->addLayout(fields);
    layout->addWidget(m_statusField);
    layout->addLayout(buttons);

    // The fields show the finder's strings whenever they change (use
    // selection for find sets one while the panel is open); the actions copy
    // the fields back before they run.
    ui::bind(m_findStringField, QStringLiteral("value"), m_textFinderController,
             QStringLiteral("selection.findString"));
    ui::bind(m_replaceStringField, QStringLiteral("value"), m_textFinderController,
             QStringLiteral("selection.replaceString"));
    ui::bind(m_caseInsensitiveCheckBox, QStringLiteral("value"), m_textFinderController,
             QStringLiteral("selection.caseInsensitive"));
    ui::bind(m_wrapsAroundCheckBox, QStringLiteral("value"), m_textFinderController,
             QStringLiteral("selection.wrapsAround"));
    ui::bind(m_matchTypePopUp, QStringLiteral("selectedTag"), m_textFinderController,
             QStringLiteral("selection.matchType"));
    ui::bind(m_statusField, QStringLiteral("title"), m_textFinderController, QStringLiteral("selection.statusString"));

    // The button is passed as sender, so its tag is looked up when it is clicked and not fixed
    // now.
    for (QPushButton* button : {m_replaceAllButton.get(), m_replaceButton.get(), m_replaceAndFindButton.get(),
                                m_findPreviousButton.get(), m_findNextButton.get()})
        connect(button, &QPushButton::clicked, this, [this, button] { performFindPanelAction(button); });
    // Return in either field finds the next occurrence, as the default
    // button does; Shift+Return the previous one (the event filter).
    for (QLineEdit* field : {m_findStringField.get(), m_replaceStringField.get()})
        connect(field, &QLineEdit::returnPressed, this, [this] { performFindPanelAction(m_findNextButton.get()); });
    // textEdited comes from the user's edits only, not from setText. Strings set through the
    // binding therefore do not mark the field as changed.
    connect(m_findStringField, &QLineEdit::textEdited, this, [this] {
        m_findStringChangedInUI = true;
        validatePanel(false);
    });

    panel->adjustSize();
    // A saved frame counts as a place chosen before, which placePanelOver respects as long as the
    // panel's middle lies on the searched window.
    m_panelPlaced = ui::WindowFrameAutosave::hasSavedFrame(PanelAutosaveName);
    new ui::WindowFrameAutosave(panel.get(), PanelAutosaveName);
    m_findPanel = panel.release();
}

void OGTextFinder::placePanelOver(QWidget* window)
{
    QWidget* panel = m_findPanel.data();
    if (!panel || !window || window == panel || !window->isVisible())
        return;
    const QRect searched = window->frameGeometry();
    // Where it was put stays, as long as it stands over the window (its
    // middle on it: a panel that only touches a corner searches elsewhere).
    if (m_panelPlaced && searched.contains(panel->frameGeometry().center()))
        return;
    // Over the upper part of the window, centred on it, where the eye
    // already is; the frame's margin is counted once the panel has one.
    const QSize frameMargin = panel->frameGeometry().size() - panel->geometry().size();
    // The rectangle includes the window frame, because move() below places a window by the corner
    // of its frame.
    QRect frame(QPoint(), panel->size() + frameMargin);
    frame.moveCenter(QPoint(searched.center().x(), 0));
    // An eighth of the window's height below its top, but at most 120: 100 for a window 800 high,
    // 120 for one 1200 high.
    frame.moveTop(searched.top() + std::min(searched.height() / 8, 120));
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect available = screen->availableGeometry();
        // With the screen from 0 to 1919 and a frame 400 wide, the left edge may be at most 1520.
        // For a frame wider than the screen the inner max keeps the upper bound from falling below
        // the lower one, which std::clamp requires, and the left edge stays in view.
        frame.moveLeft(std::clamp(frame.left(), available.left(),
                                  std::max(available.left(), available.right() - frame.width() + 1)));
        frame.moveTop(std::clamp(frame.top(), available.top(),
                                 std::max(available.top(), available.bottom() - frame.height() + 1)));
    }
    panel->move(frame.topLeft());
    m_panelPlaced = true;
}

void OGTextFinder::orderFrontFindPanel()
{
    QWidget* panel = findPanel(true);
    if (!panel)
        return;
    // The window searched is the one in front before the panel takes the
    // keyboard.
    if (!panel->isVisible())
        placePanelOver(ui::mainWindow());
    // Forced, because the panel is not visible yet and would be skipped; its buttons are then
    // right when it appears.
    validatePanel(true);
    m_findStringField->setFocus(Qt::OtherFocusReason);
    m_findStringField->selectAll();
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void OGTextFinder::orderOutFindPanel()
{
    if (!m_findPanel || !m_findPanel->isVisible())
        return;
    m_findPanel->hide();
    // The keyboard goes back to the window that was searched, where the
    // focus is where the find left it.
    if (QWidget* window = ui::mainWindow()) {
        window->raise();
        window->activateWindow();
    }
}

void OGTextFinder::validateUserInterface()
{
    validatePanel(false);
}

// Prefers the modifiers noted by the event filter and asks for the current ones only until the
// first key or mouse event has been seen.
unsigned OGTextFinder::currentEventModifierFlags() const
{
    return m_hasEventModifierFlags ? m_eventModifierFlags : ui::currentModifierFlags();
}

void OGTextFinder::validatePanel(bool force)
{
    // A hidden panel is left alone; orderFrontFindPanel brings it up to date before showing it.
    if (!m_findPanel || (!force && !m_findPanel->isVisible()))
        return;
    using Operation = OGTextFinderTarget::Operation;
    OGTextFinderTarget* target = textFinderTarget();
    const bool canFind = target && target->respondsTo(Operation::Find);
    bool canReplace = target && target->respondsTo(Operation::ReplaceSelection);
    bool canReplaceAll = target && target->respondsTo(Operation::ReplaceEveryOccurrence);
    // A target may be able to replace in general but refuse it now; both kinds of replacing are
    // then switched off.
    if (target && target->respondsTo(Operation::AllowsReplace) && !target->allowsReplace())
        canReplace = canReplaceAll = false;

    m_findNextButton->setEnabled(canFind);
    m_findPreviousButton->setEnabled(canFind);
    m_replaceAndFindButton->setEnabled(canFind && canReplace);
    m_replaceButton->setEnabled(canReplace);
    m_replaceAllButton->setEnabled(canReplaceAll);

    // Without a target all match types stay allowed, so the user's choice is not lost while no
    // text is in front. A target that names no mask gets "Contains" alone.
    int allowed = OGTextFinderAllMatchTypes;
    if (target)
        allowed = target->respondsTo(Operation::AllowedMatchTypesMask) ? target->allowedMatchTypesMask()
                                                                       : OGTextFinderMatchContains;
    // The mask test alone would let a mixture through: 3 shares a bit with 1. The value must also
    // be one of the four single bits, or it falls back to "Contains".
    if (!(m_matchType & allowed) || !(m_matchType == 1 || m_matchType == 2 || m_matchType == 4 || m_matchType == 8))
        setMatchType(OGTextFinderMatchContains);
    if (auto* items = qobject_cast<QStandardItemModel*>(m_matchTypePopUp->model())) {
        for (int row = 0; row < items->rowCount(); ++row)
            items->item(row)->setEnabled(m_matchTypePopUp->itemData(row).toInt() & allowed);
    }

    // Holding Alt turns the button into its variant for the selection. Title and tag change
    // together, so a click does what the button says.
    const bool inSelection = target && target->respondsTo(Operation::ReplaceSelection)
                             && (currentEventModifierFlags() & ui::AlternateKeyMask);
    m_replaceAllButton->setText(
        ui::localizedString(inSelection ? QStringLiteral("In Selection") : QStringLiteral("Replace All")));
    m_replaceAllButton->setProperty(buttonTagProperty, inSelection ? ReplaceAllInSelectionTag : ReplaceAllTag);
}

void OGTextFinder::validateMenuItem(ui::ValidatedItem& item) const
{
    // Enabled unless a case below says otherwise; showing the panel and the replace actions stay
    // enabled in the menu.
    item.enabled = true;
    if (item.action != PerformFindPanelAction)
        return;
    switch (item.tag) {
    case NextTag:
    case NextAndCloseTag:
    case PreviousTag: {
        OGTextFinderTarget* target = textFinderTarget();
        item.enabled = target && target->respondsTo(OGTextFinderTarget::Operation::Find);
        break;
    }
    case SetFindStringTag:
        // Without selected text there is nothing to take as find string.
        item.enabled = enterSelectionStringLength() != 0;
        break;
    default:
        break;
    }
}

bool OGTextFinder::handlePanelKey(QObject* watched, const QKeyEvent* event)
{
    // Keys reach every object of the program, web pages' items too: only the
    // pointer of `watched` is looked at. A key travels up from the focus
    // widget; it is taken there.
    QWidget* widget = QApplication::focusWidget();
    // Comparing with the focus widget lets a key be handled once, though the filter sees it again
    // for each parent it travels to.
    if (!m_findPanel || !m_findPanel->isVisible() || QApplication::activeWindow() != m_findPanel.data()
        || watched != widget)
        return false;
    // With the keypad modifier masked out, Shift and the keypad's Enter count like Shift+Return.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        orderOutFindPanel();
        return true;
    }
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn && modifiers == Qt::ShiftModifier
        && (widget == m_findStringField.get() || widget == m_replaceStringField.get())) {
        performFindPanelAction(m_findPreviousButton.get());
        // Consumed, so the field does not also send returnPressed, which would search forwards
        // after the search backwards.
        return true;
    }
    return false;
}

bool OGTextFinder::eventFilter(QObject* watched, QEvent* event)
{
    // The panel follows the keyboard's modifiers as they change (Alt turns
    // Replace All into In Selection), and the focus and activation of windows
    // (which decide the target).
    if (event->type() == QEvent::KeyPress && handlePanelKey(watched, static_cast<QKeyEvent*>(event)))
        return true;
    // Reached by the keys the panel did not take. The events are only looked at here and go on to
    // their objects.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        unsigned flags = ui::modifierFlags(key->modifiers());
        // The press of a modifier key may come before its own modifier is
        // reported, and its release after.
        if (key->key() == Qt::Key_Alt)
            flags = event->type() == QEvent::KeyPress ? (flags | ui::AlternateKeyMask)
                                                      : (flags & ~unsigned(ui::AlternateKeyMask));
        // Pressing Alt may report no modifier yet, so its bit is added; releasing it may still
        // report Alt, so the bit is removed. Either way the stored flags show the state after the
        // event.
        m_eventModifierFlags = flags;
        m_hasEventModifierFlags = true;
        if (m_findPanel && m_findPanel->isVisible())
            m_validation.schedule();
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        // The flags are only noted for the next validation; a click alone does not ask for one.
        m_eventModifierFlags = ui::modifierFlags(static_cast<QInputEvent*>(event)->modifiers());
        m_hasEventModifierFlags = true;
        break;
    case QEvent::WindowActivate:
    case QEvent::FocusIn:
        // A new focus or active window can mean another target, and with it other buttons and
        // match types.
        if (m_findPanel && m_findPanel->isVisible())
            m_validation.schedule();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
