/*
 * Runs the panel: it builds the window and its modules, fills them from the clipboard, shows one
 * module at a time and sends the finished item over the link. Changes of module, inspector or
 * strip first complete the animations in flight, so that they measure a window at rest. Two
 * counters steer the filling: the clipboard's changes and their number at the last prefill, where
 * -1 asks for a new one. What may alter whether an item can be made is told through
 * canCreateItemChanged, which refreshes the Create button.
 */
#include "helper/OGQuickInputWindowController.h"

#include "helper/HelperLogging.h"
#include "helper/OGQuickInputHelperDefaults.h"
#include "helper/OGQuickInputInspectorViewController.h"
#include "helper/OGQuickInputLinkClient.h"
#include "helper/OGQuickInputModule.h"
#include "helper/OGQuickInputModuleSelectorTableView.h"
#include "helper/OGQuickInputNoteModule.h"
#include "helper/OGQuickInputPanel.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/DockWindowPlacement.h"
#include "platform/desktop/SystemUIMode.h"
#include "platform/desktop/WindowActivation.h"
#include "platform/desktop/X11Session.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Binding.h"
#include "platform/ui/Images.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Strings.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QCborArray>
#include <QCborMap>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStringListModel>
#include <QTimer>
#include <QVariantAnimation>
#include <xcb/xcb.h>

#include <utility>

namespace quickinputwindow {

// The modules that may ask to be chosen, strongest first; the note takes
// whatever none of them wanted.
const QStringList& selectionPriority()
{
    // The positions count as well: prefillModulesBySniffingPasteboard reads the image archive, web
    // archive and bookmark as entries 0, 1 and 2, so reordering them here means changing it too.
    static const QStringList order{
        QStringLiteral("OGQuickInputImageArchiveModule"), QStringLiteral("OGQuickInputWebArchiveModule"),
        QStringLiteral("OGQuickInputBookmarkModule"),     QStringLiteral("OGQuickInputPasswordModule"),
        QStringLiteral("OGQuickInputSerialNumberModule"),
    };
    return order;
}

const QString NoteModuleIdentifier = QStringLiteral("OGQuickInputNoteModule");

QString untitled()
{
    return ui::localizedString(QStringLiteral("untitled"));
}

// A Wayland compositor always composites; an X11 session does when a
// compositing manager holds its selection; elsewhere (offscreen) nothing fades.
bool hasCompositingManager()
{
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return true;
    return desktop::DockWindowPlacement::isX11Session() && desktop::DockWindowPlacement::hasCompositingManager();
}

// The widget's opacity while an animation fades it; 1 takes the effect away,
// so that nothing is drawn through it once the animation is over.
void setOpacity(QWidget* widget, qreal opacity)
{
    if (!widget)
        return;
    if (opacity >= 1.0) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    // A widget owns its one effect, and setting null above deletes it. So the effect is looked up
    // on each call and made anew when it is gone.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(qMax(opacity, 0.0));
}

QRect interpolated(const QRect& from, const QRect& to, qreal progress)
{
    // Position and size are mixed apart. A height going from 300 to 340 is 320 at progress 0.5,
    // and progress 1 gives the target exactly, without a rounding error left over.
    const auto mix = [progress](int a, int b) { return a + qRound((b - a) * progress); };
    return QRect(QPoint(mix(from.left(), to.left()), mix(from.top(), to.top())),
                 QSize(mix(from.width(), to.width()), mix(from.height(), to.height())));
}

// The tag being typed in a comma-separated list: where it starts and ends
// around the cursor, leading blanks left out.
struct TagToken
{
    qsizetype start = 0;
    qsizetype end = 0;
    QString text;
};

// For "red, blue, x" with the cursor at 8, behind "blu", start is 5, end is 9 and text is "blu".
// The text stops at the cursor while end goes on to the next comma, so that a choice replaces the
// whole of "blue".
TagToken tagTokenAt(const QString& text, qsizetype cursor)
{
    TagToken token;
    // lastIndexOf reads -1 as the last character, so a cursor at 0 is treated apart. With no comma
    // before the cursor it returns -1, and adding 1 gives the start of the text.
    token.start = cursor > 0 ? text.lastIndexOf(QLatin1Char(','), cursor - 1) + 1 : 0;
    token.end = text.indexOf(QLatin1Char(','), cursor);
    if (token.end < 0)
        token.end = text.size();
    while (token.start < cursor && text.at(token.start).isSpace())
        ++token.start;
    token.text = text.mid(token.start, cursor - token.start);
    return token;
}

// Blanks inside a tag shrink to one, and empty parts and repeats fall out: "a,  b  c ,,a" gives
// "a" and "b c". The comparison minds the case, so "Red" and "red" both stay.
QStringList tagNamesFromText(const QString& text)
{
    QStringList names;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString name = part.simplified();
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    return names;
}

// The module's image as the header shows it.
QPixmap detailsBarImage(const OGQuickInputModule* module)
{
    const int size = OGQuickInputWindowController::DetailsBarIconSize;
    return module ? module->image().pixmap(QSize(size, size)) : QPixmap();
}

} // namespace quickinputwindow

using namespace quickinputwindow;

// An unreadable resource is logged and gives an empty list. A controller made with that has no
// current module, and canCreateItem stays false.
QVariantList OGQuickInputWindowController::defaultConfiguration()
{
    auto read = PropertyList::readFile(QStringLiteral(":/helper/OGQuickInputWindowConfiguration.plist"));
    if (!read) {
        qCWarning(lcHelper).noquote() << "no module configuration:" << read.error().localizedDescription();
        return {};
    }
    return read->toList();
}

// Whether the desktop composites is asked once, here; a compositing manager started later brings
// no animations to this controller.
OGQuickInputWindowController::OGQuickInputWindowController(OGQuickInputLinkClient* link,
                                                           const QVariantList& configuration, QObject* parent)
    : QObject(parent), m_link(link), m_compositing(hasCompositingManager())
{
    m_objectController = new ui::ObjectController(this);
    // The fields bound in buildWindow read from this map, so it is set before them.
    m_objectController->setContent(QVariantMap{});
    // The order counts: loadModules puts its views and rows into widgets made here, the reset
    // needs the modules, and the first module is shown with its values already reset.
    buildWindow();
    ui::setResponder(m_window.get(), this);
    handleAction(ToggleAutofillControlsShownAction, [this](QObject*) { toggleAutofillControlsShown(false); });
    handleAction(ToggleAutofillControlsShownAnimatedAction, [this](QObject*) { toggleAutofillControlsShown(true); });
    loadModules(configuration);
    resetParametersForAllModules();
    if (!m_moduleIdentifiers.isEmpty())
        showInputModuleWithIdentifier(m_moduleIdentifiers.constFirst());

    // Our own count of clipboard changes; Qt follows the X11 clipboard's
    // owner, so copies made in other programs count too.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { ++m_clipboardChangeCount; });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // The state comes a while after the focus moved (Qt waits to see
        // whether another of our windows takes it): the end of the last show
        // may be told after the next show began, and must not close it. Only
        // a panel that was active since it came forward closes.
        if (state != Qt::ApplicationActive && std::exchange(m_activeSinceShown, false) && isWindowVisible()
            && !m_fadeOutAnimation && !m_creating)
            close();
    });
    connect(desktop::SystemUIMode::shared(), &desktop::SystemUIMode::modeChanged, this,
            [this] { announcePanelState(); });
    connect(this, &OGQuickInputWindowController::canCreateItemChanged, this, [this] { updateCreateButton(); });
    // Installed on the application, the filter sees the events of the window, the module container
    // and whichever field has the focus; eventFilter picks out those of the panel.
    qApp->installEventFilter(this);
}

OGQuickInputWindowController::~OGQuickInputWindowController()
{
    // Taken off first, since destroying the widgets sends events, and eventFilter reads the window
    // and the module list.
    qApp->removeEventFilter(this);
    // Their ends would work on a window that is going away.
    for (QPointer<QVariantAnimation>* animation : {&m_fadeOutAnimation, &m_toggleAutofillControlsAnimation,
                                                   &m_moduleSwitchAnimation, &m_toggleInspectorAnimation})
        dropAnimation(*animation);
    // The modules' views live in the window; the window goes first.
    m_window.reset();
}

void OGQuickInputWindowController::buildWindow()
{
    m_window = std::make_unique<OGQuickInputPanel>();
    connect(m_window.get(), &OGQuickInputPanel::escapePressed, this, [this] { cancel(); });
    connect(m_window.get(), &OGQuickInputPanel::defaultButtonPressed, this, [this] {
        // The button's state carries the answer of canCreateItem, so Return does nothing while the
        // button is disabled.
        if (m_createItemButton->isEnabled())
            m_createItemButton->click();
    });
    auto* outer = new QVBoxLayout(m_window.get());
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The header: the shown module's image beside the title. During an
    // animated switch the alternate icon, with the incoming module's image,
    // fades in over it.
    m_headerBackgroundView = new QWidget(m_window.get());
    m_headerBackgroundView->setObjectName(QStringLiteral("headerBackgroundView"));
    m_headerBackgroundView->setAttribute(Qt::WA_StyledBackground);
    m_headerBackgroundView->setStyleSheet(
        QStringLiteral("#headerBackgroundView { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #616161,"
                       " stop:0.48 #1f1f1f, stop:0.48 #050505, stop:1 #000000); }"));
    auto* header = new QHBoxLayout(m_headerBackgroundView);
    header->setContentsMargins(8, 3, 8, 3);
    header->setSpacing(4);
    auto* icons = new QWidget(m_headerBackgroundView);
    icons->setFixedSize(DetailsBarIconSize, DetailsBarIconSize);
    m_detailsBarIconView = new QLabel(icons);
    m_detailsBarIconView->setObjectName(QStringLiteral("detailsBarIconView"));
    m_detailsBarIconView->setGeometry(icons->rect());
    m_detailsBarAlternateIconView = new QLabel(icons);
    m_detailsBarAlternateIconView->setObjectName(QStringLiteral("detailsBarAlternateIconView"));
    m_detailsBarAlternateIconView->setGeometry(icons->rect());
    m_detailsBarAlternateIconView->hide();
    header->addWidget(icons);
    m_headerTitleField = new QLabel(ui::localizedString(QStringLiteral("Quick Input")), m_headerBackgroundView);
    m_headerTitleField->setObjectName(QStringLiteral("headerTitleField"));
    m_headerTitleField->setStyleSheet(QStringLiteral("QLabel { color: white; padding: 1px 0px; font-weight: bold; }"));
    header->addWidget(m_headerTitleField, 1);
    outer->addWidget(m_headerBackgroundView);
    // Sheets drop from below the header.
    m_window->setSheetAnchor(m_headerBackgroundView);

    m_autofillControlsContainerView = new QWidget(m_window.get());
    m_autofillControlsContainerView->setObjectName(QStringLiteral("autofillControlsContainerView"));
    m_autofillControlsContainerView->setStyleSheet(
        QStringLiteral("#autofillControlsContainerView { background: #fff6c8; }"));
    auto* strip = new QHBoxLayout(m_autofillControlsContainerView);
    strip->setContentsMargins(8, 4, 8, 4);
    strip->addWidget(new QLabel(ui::localizedString(QStringLiteral("The clipboard has new contents.")),
                                m_autofillControlsContainerView));
    strip->addStretch();
    auto* autofillButton =
        new QPushButton(ui::localizedString(QStringLiteral("Fill In")), m_autofillControlsContainerView);
    autofillButton->setObjectName(QStringLiteral("autofillButton"));
    // Without taking the focus, a click leaves it in the field being typed in.
    autofillButton->setFocusPolicy(Qt::NoFocus);
    connect(autofillButton, &QPushButton::clicked, this, [this] { autofill(); });
    strip->addWidget(autofillButton);
    outer->addWidget(m_autofillControlsContainerView);

    auto* main = new QHBoxLayout;
    main->setSpacing(0);
    m_moduleTableView = new OGQuickInputModuleSelectorTableView(m_window.get());
    m_moduleTableView->setFixedWidth(150);
    // Rows and m_moduleIdentifiers share their index, which loadModules sees to by adding to both
    // together. The row is -1 when none is current.
    connect(m_moduleTableView, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < m_moduleIdentifiers.size())
            showInputModuleWithIdentifier(m_moduleIdentifiers.at(row), animates());
    });
    main->addWidget(m_moduleTableView);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(8, 8, 8, 8);
    m_nameEditField = new QLineEdit(m_window.get());
    m_nameEditField->setObjectName(QStringLiteral("nameEditField"));
    m_nameEditField->setPlaceholderText(ui::localizedString(QStringLiteral("Name")));
    // The inspector toggle ends the name's row; the inspector's notch points at it.
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(4);
    nameRow->addWidget(m_nameEditField, 1);
    m_inspectorToggle = new QPushButton(m_window.get());
    m_inspectorToggle->setObjectName(QStringLiteral("inspectorToggle"));
    m_inspectorToggle->setToolTip(ui::localizedString(QStringLiteral("Label")));
    m_inspectorToggle->setCheckable(true);
    m_inspectorToggle->setFlat(true);
    m_inspectorToggle->setFocusPolicy(Qt::NoFocus);
    m_inspectorToggle->setIcon(inspectorViewIndicatorImage());
    m_inspectorToggle->setIconSize(QSize(20, 20));
    m_inspectorToggle->setFixedSize(24, 24);
    connect(m_inspectorToggle, &QPushButton::clicked, this, [this] { toggleInspectorViewShown(); });
    nameRow->addWidget(m_inspectorToggle);
    content->addLayout(nameRow);
    m_moduleContainerView = new QWidget(m_window.get());
    m_moduleContainerView->setObjectName(QStringLiteral("moduleContainerView"));
    // Hidden behind the inspector, it keeps its place.
    QSizePolicy containerPolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    containerPolicy.setRetainSizeWhenHidden(true);
    m_moduleContainerView->setSizePolicy(containerPolicy);
    content->addWidget(m_moduleContainerView, 1);
    m_tagsEditField = new QLineEdit(m_window.get());
    m_tagsEditField->setObjectName(QStringLiteral("tagsEditField"));
    m_tagsEditField->setPlaceholderText(ui::localizedString(QStringLiteral("Tags")));
    content->addWidget(m_tagsEditField);
    // The list offers the application's tags for the one being typed; a
    // choice takes that tag's place only.
    m_tagCompletions = new QStringListModel(this);
    m_tagCompleter = new QCompleter(m_tagCompletions, this);
    m_tagCompleter->setCaseSensitivity(Qt::CaseInsensitive);
    m_tagCompleter->setFilterMode(Qt::MatchContains);
    m_tagCompleter->setCompletionMode(QCompleter::PopupCompletion);
    // Joined by setWidget and not as the field's own completer, which would match and replace the
    // whole text. The prefix and the insertion are therefore done in requestTagCompletions and
    // insertTagCompletion.
    m_tagCompleter->setWidget(m_tagsEditField);
    connect(m_tagCompleter, qOverload<const QString&>(&QCompleter::activated), this,
            [this](const QString& tag) { insertTagCompletion(tag); });
    // textEdited comes from the user's edits only, so the setText in insertTagCompletion does not
    // ask for completions again.
    connect(m_tagsEditField, &QLineEdit::textEdited, this, [this] { requestTagCompletions(); });
    m_commentsEditField = new QLineEdit(m_window.get());
    m_commentsEditField->setObjectName(QStringLiteral("commentsEditField"));
    m_commentsEditField->setPlaceholderText(ui::localizedString(QStringLiteral("Comments")));
    content->addWidget(m_commentsEditField);
    auto* buttons = new QHBoxLayout;
    m_asyncProgressIndicator = new QProgressBar(m_window.get());
    m_asyncProgressIndicator->setObjectName(QStringLiteral("asyncProgressIndicator"));
    // An empty range makes the bar run without showing a share of the work done.
    m_asyncProgressIndicator->setRange(0, 0);
    m_asyncProgressIndicator->setTextVisible(false);
    m_asyncProgressIndicator->setMaximumWidth(80);
    m_asyncProgressIndicator->setVisible(false);
    buttons->addWidget(m_asyncProgressIndicator);
    buttons->addStretch();
    m_createItemButton = new QPushButton(ui::localizedString(QStringLiteral("Create")), m_window.get());
    m_createItemButton->setObjectName(QStringLiteral("createItemButton"));
    // The panel is not a QDialog, so the default flag does not bring Return here; the panel's
    // defaultButtonPressed signal does.
    m_createItemButton->setDefault(true);
    connect(m_createItemButton, &QPushButton::clicked, this, [this] { createItem(); });
    buttons->addWidget(m_createItemButton);
    content->addLayout(buttons);
    main->addLayout(content, 1);
    outer->addLayout(main, 1);
    m_window->resize(480, 340);

    // The name and comments follow the panel's parameters both ways; the
    // name as typed, since it decides whether an untitled item may be made.
    ui::BindingOptions continuous;
    continuous.continuouslyUpdatesValue = true;
    ui::bind(m_nameEditField, QStringLiteral("value"), m_objectController, QStringLiteral("selection.name"),
             continuous);
    // Not continuous, unlike the name: no button depends on the comments, and commitAllEditing
    // takes in what is still being typed.
    ui::BindingOptions comments;
    comments.nullPlaceholder = m_commentsEditField->placeholderText();
    ui::bind(m_commentsEditField, QStringLiteral("value"), m_objectController, QStringLiteral("selection.comments"),
             comments);
    // canCreateItem looks at the field's text and not at the parameter, so the field's own signal
    // is the one to follow.
    connect(m_nameEditField, &QLineEdit::textChanged, this, [this] { emit canCreateItemChanged(); });
}

void OGQuickInputWindowController::loadModules(const QVariantList& configuration)
{
    for (const QVariant& entry : configuration) {
        // An entry that makes no module, has no identifier or repeats one is passed over. The list
        // row, the identifier and the module are added together, which keeps their indexes equal.
        auto module = OGQuickInputModule::quickInputModuleWithConfigurationDictionary(entry.toMap());
        if (!module || module->identifier().isEmpty() || m_moduleIdentifiers.contains(module->identifier()))
            continue;
        connect(module.get(), &OGQuickInputModule::canCreateItemChanged, this, [this] { emit canCreateItemChanged(); });
        if (auto* note = qobject_cast<OGQuickInputNoteModule*>(module.get()))
            connect(note, &OGQuickInputNoteModule::createRequested, this, [this] {
                if (m_createItemButton->isEnabled())
                    m_createItemButton->click();
            });
        // Asking for the view here means that each module's fields exist from the start, which the
        // tab order below relies on.
        module->view()->setParent(m_moduleContainerView);
        module->view()->hide();
        new QListWidgetItem(module->image(), module->name(), m_moduleTableView);
        m_moduleIdentifiers.append(module->identifier());
        // The pointer is empty after the move, so whatever needs the module stands above this
        // line.
        m_modules.push_back(std::move(module));
    }
    // Tab goes from the name through the shown module's fields to the tags
    // (the views were added after the fields around them were made; the
    // hidden modules' fields are passed over).
    QWidget* previous = m_nameEditField;
    for (const auto& module : m_modules) {
        for (QWidget* field : module->view()->findChildren<QWidget*>()) {
            // A combo box's inner line edit is passed over, as the combo box itself takes its
            // place in the order.
            if (!(field->focusPolicy() & Qt::TabFocus) || qobject_cast<QComboBox*>(field->parentWidget()))
                continue;
            QWidget::setTabOrder(previous, field);
            previous = field;
        }
    }
    QWidget::setTabOrder(previous, m_tagsEditField);
}

OGQuickInputPanel* OGQuickInputWindowController::window() const
{
    return m_window.get();
}

bool OGQuickInputWindowController::isWindowVisible() const
{
    return m_window && m_window->isVisible();
}

OGQuickInputModule* OGQuickInputWindowController::module(const QString& identifier) const
{
    for (const auto& module : m_modules) {
        if (module->identifier() == identifier)
            return module.get();
    }
    return nullptr;
}

QVariantMap OGQuickInputWindowController::parameters() const
{
    // Only the panel's own values, such as the name, comments and tags. A module keeps its own
    // apart until createItem merges the two.
    return m_objectController->content().toMap();
}

void OGQuickInputWindowController::setParameter(const QString& key, const QVariant& value)
{
    // Set through the controller and not in a copy of the map, so that the bound fields follow.
    m_objectController->setValueForKeyPath(QStringLiteral("selection.") + key, value);
}

bool OGQuickInputWindowController::canShowQuickInputWindowForCurrentSystemUIMode() const
{
    return desktop::SystemUIMode::shared()->mode() == desktop::SystemUIMode::Normal;
}

bool OGQuickInputWindowController::canCreateItem() const
{
    // During an animated switch m_currentModule is still the outgoing module; an item made then
    // would be of the old kind.
    if (!m_currentModule || m_creating || m_moduleSwitchAnimation)
        return false;
    // Blanks alone count as no name. The "untitled" put in by a reset is text like any other and
    // does count as one.
    if (!OGQuickInputHelperDefaults::shared().boolForKey(AllowCreatingUntitledItemsKey)
        && m_nameEditField->text().trimmed().isEmpty())
        return false;
    return m_currentModule->canCreateItem();
}

void OGQuickInputWindowController::updateCreateButton()
{
    m_createItemButton->setEnabled(canCreateItem());
}

void OGQuickInputWindowController::toggle(const QString& activationToken, quint32 x11Time)
{
    // A fading panel still counts as shown (the application's menu reads
    // "Hide Quick Input Panel" until the fade ends), so a toggle then goes on
    // closing it.
    if (isWindowVisible())
        close();
    else
        showWindow(activationToken, x11Time);
}

void OGQuickInputWindowController::showWindow(const QString& activationToken, quint32 x11Time)
{
    if (!canShowQuickInputWindowForCurrentSystemUIMode()) {
        announcePanelState();
        return;
    }
    if (m_fadeOutAnimation) {
        // Still shown (and active, when it was): it only stops fading.
        dropAnimation(m_fadeOutAnimation);
        m_window->setWindowOpacity(1.0);
    } else if (isWindowVisible()) {
        // A panel already up is neither moved nor filled again.
        return;
    } else {
        m_activeSinceShown = false;
    }
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // right() is the last column inside the screen, hence the 1: with columns 0 to 1919 and a
        // width of 480 the panel starts at 1440 and ends flush with the edge.
        m_window->move(available.right() + 1 - m_window->width(), available.top());
    }
    // The count is -1 once the last item was made, and the fields are then filled anew. This
    // happens before the window is visible, so the module changes without an animation. With
    // another count the panel comes back with the values it had.
    if (m_pasteboardChangeCount == -1)
        prefillModulesBySniffingPasteboard();
    updateInspectorViewLabelPopUp();
    comeForward(activationToken, x11Time);
    // Only now, since animates() is false until the window is visible.
    setAutofillControlsVisible(autofillWanted(), animates());
    updateCreateButton();
    announcePanelState();
    emit shown();
}

void OGQuickInputWindowController::comeForward(const QString& activationToken, quint32 x11Time)
{
    // On Wayland the token the desktop gave for the hot key press lets the
    // panel come forward.
    desktop::useActivationToken(activationToken);
    m_window->show();
    // 0 stands for no X11 time at hand, and the property is then left alone.
    if (x11Time != 0) {
        if (xcb_connection_t* connection = desktop::x11::connection()) {
            // The time of the hot key press lets the window manager give us
            // the focus: we act for the user's own keystroke.
            const uint32_t property = desktop::x11::atom(QByteArrayLiteral("_NET_WM_USER_TIME"));
            if (property != 0)
                xcb_change_property(connection, XCB_PROP_MODE_REPLACE, uint32_t(m_window->winId()), property,
                                    XCB_ATOM_CARDINAL, 32, 1, &x11Time);
            xcb_flush(connection);
        }
    }
    m_window->raise();
    m_window->activateWindow();
    focusNameField();
}

void OGQuickInputWindowController::focusNameField()
{
    // As a field that takes the focus by a click or Tab would: the name is
    // selected, so typing replaces "untitled" or the clipboard's name.
    m_nameEditField->setFocus(Qt::OtherFocusReason);
    m_nameEditField->selectAll();
}

void OGQuickInputWindowController::close()
{
    // A second close while the panel fades would start a second animation and lose the first one's
    // pointer.
    if (!isWindowVisible() || m_fadeOutAnimation)
        return;
    if (!m_compositing) {
        finishClosing();
        return;
    }
    // The window stays visible throughout the fade; finishClosing hides it at the end.
    m_fadeOutAnimation = startAnimation([this](qreal progress) { m_window->setWindowOpacity(1.0 - progress); },
                                        [this] { finishClosing(); });
}

void OGQuickInputWindowController::toggleInspectorViewShown()
{
    showInspectorView(!m_inspectorViewShown, animates());
}

void OGQuickInputWindowController::showInspectorView(bool shown, bool animated)
{
    // Made on first use; the other methods therefore test the pointer before they touch the
    // inspector.
    if (!m_inspectorViewController) {
        m_inspectorViewController = std::make_unique<OGQuickInputInspectorViewController>(m_objectController);
        QWidget* inspector = m_inspectorViewController->view();
        // Over the module's fields, in their place.
        inspector->setParent(m_window.get());
        inspector->hide();
        layoutInspectorView();
        inspector->raise();
        // Tab goes from the name to the label while the inspector is shown
        // (the module's fields, hidden then, are passed over).
        QWidget::setTabOrder(m_nameEditField, m_inspectorViewController->labelPopUp());
        updateInspectorViewLabelPopUp();
    }
    // The flag holds the state aimed at, so asking again for the same one does nothing, even while
    // the inspector still slides.
    if (shown == m_inspectorViewShown)
        return;
    completeInFlightAnimations();
    // Set before the icon is chosen, because inspectorViewIndicatorImage reads it.
    m_inspectorViewShown = shown;
    m_inspectorToggle->setChecked(shown);
    m_inspectorToggle->setIcon(inspectorViewIndicatorImage());
    QWidget* inspector = m_inspectorViewController->view();
    // A focused field inside the inspector gives the focus to the name before it goes out of
    // sight.
    QWidget* focus = m_window->focusWidget();
    if (focus && inspector->isAncestorOf(focus))
        focusNameField();
    if (m_currentModule)
        m_currentModule->commitEditing();
    if (!animated) {
        m_moduleContainerView->setVisible(!shown);
        inspector->setVisible(shown);
        return;
    }
    // The view coming into sight shows at once; the inspector slides by
    // its own width from the right, or back to the right, while it fades.
    (shown ? inspector : m_moduleContainerView)->setVisible(true);
    // Placed before the animation starts, because layoutInspectorView does nothing while one runs;
    // that keeps a layout change from pulling the view out of its slide.
    layoutInspectorView();
    const QRect home = inspector->geometry();
    // One width to the right: with home at x 158 and 314 wide, the view starts from 472. In the
    // step below 0 means aside and 1 means home, and hiding runs the same way backwards.
    const QRect aside = home.translated(home.width(), 0);
    const auto step = [this, shown, home, aside](qreal progress) {
        QWidget* view = m_inspectorViewController->view();
        const qreal in = shown ? progress : 1.0 - progress;
        view->setGeometry(interpolated(aside, home, in));
        setOpacity(view, in);
    };
    // Sets the starting position by hand, so that the view does not appear at its final place
    // first.
    step(0.0);
    // When this end runs, startAnimation has already cleared m_toggleInspectorAnimation, so
    // layoutInspectorView works again and settles the view at its proper place.
    m_toggleInspectorAnimation = startAnimation(step, [this, shown] {
        QWidget* view = m_inspectorViewController->view();
        setOpacity(view, 1.0);
        m_moduleContainerView->setVisible(!shown);
        view->setVisible(shown);
        layoutInspectorView();
    });
}

void OGQuickInputWindowController::layoutInspectorView()
{
    if (!m_inspectorViewController || m_toggleInspectorAnimation)
        return;
    // Its notch's room above the module's fields.
    m_inspectorViewController->view()->setGeometry(m_moduleContainerView->geometry().adjusted(0, -10, 0, 0));
}

void OGQuickInputWindowController::updateInspectorViewLabelPopUp()
{
    if (!m_inspectorViewController)
        return;
    // The answer may come when this controller is gone, so the callback holds a guarded pointer
    // and checks it, and the inspector, before use.
    QPointer<OGQuickInputWindowController> self(this);
    const bool asked = m_link && m_link->labelMenu([self](auto items) {
        if (self && self->m_inspectorViewController)
            self->m_inspectorViewController->updateLabelPopUpWithLabelMenu(
                items.value_or(QList<OGQuickInputLinkClient::LabelMenuItem>{}));
    });
    // Without a link, or when the question was not taken, the pop-up gets an empty menu here.
    if (!asked)
        m_inspectorViewController->updateLabelPopUpWithLabelMenu({});
}

void OGQuickInputWindowController::finishClosing()
{
    // Already null when the fade's own end leads here. It is still set when an item's answer
    // closes the panel in the middle of a fade.
    if (m_fadeOutAnimation) {
        m_fadeOutAnimation->deleteLater();
        m_fadeOutAnimation = nullptr;
    }
    m_window->hide();
    // The fade left the window at opacity 0; put back once hidden, the next show starts opaque.
    m_window->setWindowOpacity(1.0);
    if (QWidget* focus = m_window->focusWidget())
        focus->clearFocus();
    // Put away without an animation, so the next show starts with the module's fields.
    if (m_inspectorViewController)
        showInspectorView(false, false);
    announcePanelState();
}

// Leaves without throwing anything away: what was typed is committed, and the next show brings it
// back unless the prefill count is -1.
void OGQuickInputWindowController::cancel()
{
    commitAllEditing();
    close();
}

void OGQuickInputWindowController::autofill()
{
    // While the count is -1 autofillWanted is false, so the prefill takes the strip away; at its
    // end it stores the current count.
    m_pasteboardChangeCount = -1;
    prefillModulesBySniffingPasteboard();
}

void OGQuickInputWindowController::toggleAutofillControlsShown(bool animated)
{
    // A strip still sliding counts as where it is going.
    setAutofillControlsVisible(!m_autofillControlsVisible, animated);
}

// True when the clipboard changed after the last prefill: filled at 3 with the clipboard at 5, the
// strip is wanted; at 3 and 3 it is not. At -1 there is nothing to offer, as the next show fills
// in by itself.
bool OGQuickInputWindowController::autofillWanted() const
{
    return m_pasteboardChangeCount != -1 && m_pasteboardChangeCount != m_clipboardChangeCount;
}

void OGQuickInputWindowController::setAutofillControlsVisible(bool visible, bool animated)
{
    if (visible == m_autofillControlsVisible)
        return;
    // Completed before anything is measured, since their ends change the window's frame.
    completeInFlightAnimations();
    m_autofillControlsVisible = visible;
    QWidget* strip = m_autofillControlsContainerView;
    refreshLayout();
    const int height = strip->sizeHint().height();
    // The window changes by the strip's own height: 340 with a strip of 32 becomes 372, and hiding
    // the strip leads back to 340.
    const QRect to = windowFrameGrownBy(visible ? height : -height);
    if (!animated) {
        strip->setVisible(visible);
        m_window->setGeometry(to);
        refreshLayout();
        return;
    }
    // The strip takes exactly what the window gains (or gives back what it
    // loses), so that the fields below it keep their size throughout.
    const QRect from = m_window->geometry();
    const auto step = [this, visible, height, from, to](qreal progress) {
        const qreal shown = visible ? progress : 1.0 - progress;
        m_autofillControlsContainerView->setFixedHeight(qRound(height * shown));
        setOpacity(m_autofillControlsContainerView, shown);
        m_window->setGeometry(interpolated(from, to, progress));
    };
    strip->setVisible(true);
    step(0.0);
    m_toggleAutofillControlsAnimation = startAnimation(step, [this, visible, to] {
        QWidget* strip = m_autofillControlsContainerView;
        setOpacity(strip, 1.0);
        // setFixedHeight pinned both the minimum and the maximum at the last step's height. Freed
        // here, the strip takes its natural height the next time it is measured.
        strip->setMinimumHeight(0);
        strip->setMaximumHeight(QWIDGETSIZE_MAX);
        strip->setVisible(visible);
        m_window->setGeometry(to);
    });
}

void OGQuickInputWindowController::resetParametersForAllModules()
{
    for (const auto& module : m_modules)
        module->resetParameters();
    // A map holding only the name drops the comments, tags and label of the last item. The tags
    // field is not bound to the map and has to be cleared by itself.
    m_objectController->setContent(QVariantMap{{NameKey, untitled()}});
    m_tagsEditField->clear();
}

void OGQuickInputWindowController::prefillModulesBySniffingPasteboard()
{
    // Starts from a clean slate, so a module that cannot read this clipboard does not keep a value
    // from an earlier one. Typed values go as well.
    resetParametersForAllModules();
    const QMimeData* pasteboard = QGuiApplication::clipboard()->mimeData();
    QHash<QString, std::pair<QString, QString>> asked;
    // Each module that can read the clipboard is filled, not just the one chosen below, so a
    // module picked by hand afterwards has its value ready. Names and comments are kept only from
    // those that ask to be chosen.
    for (const auto& module : m_modules) {
        bool shouldSelect = false;
        if (!module->canPrefillWithPasteboard(pasteboard, &shouldSelect))
            continue;
        QString name;
        QString comments;
        module->prefillWithPasteboard(pasteboard, &name, &comments);
        if (shouldSelect)
            asked.insert(module->identifier(), {name, comments});
    }

    QString chosen = NoteModuleIdentifier;
    const QString webArchive = selectionPriority().at(1);
    const QString bookmark = selectionPriority().at(2);
    // When the web archive and the bookmark both ask, the preference decides, and not their order:
    // 2 takes the web archive, another value the bookmark. An image archive that asks goes before
    // both, through the loop below.
    if (asked.contains(webArchive) && asked.contains(bookmark) && !asked.contains(selectionPriority().at(0))) {
        chosen =
            UserDefaults::standardUserDefaults().integerForKey(PreferredURLBehaviorKey) == 2 ? webArchive : bookmark;
    } else {
        // The first in the order that asked wins: a text claimed by both the password and the
        // serial number becomes a password. With none asking, the note stays chosen.
        for (const QString& identifier : selectionPriority()) {
            if (asked.contains(identifier)) {
                chosen = identifier;
                break;
            }
        }
    }
    // The note's title is found here too, as the note asks whenever it can read the clipboard. A
    // module that did not ask gives two empty strings, and the item is called untitled.
    const auto [name, comments] = asked.value(chosen);
    setParameter(NameKey, name.isEmpty() ? untitled() : name);
    if (!comments.isEmpty())
        setParameter(CommentsKey, comments);

    focusNameField();
    OGQuickInputModule* next = module(chosen);
    if (isWindowVisible()) {
        if (!next || next == m_currentModule) {
            setAutofillControlsVisible(autofillWanted(), animates());
        } else {
            // The strip follows once the new module is in.
            m_synchronizeAutofillControlsAfterSwitchingModules = true;
            showInputModuleWithIdentifier(chosen, animates());
        }
    } else {
        // A hidden window is brought to its final state at once, module first and strip second.
        if (next)
            showInputModuleWithIdentifier(chosen, false);
        setAutofillControlsVisible(autofillWanted(), false);
    }
    // Stored last, so that the strip calls above still saw the caller's -1. From here on a new
    // copy makes the two counts differ and brings the strip back.
    m_pasteboardChangeCount = m_clipboardChangeCount;
}

void OGQuickInputWindowController::showInputModuleWithIdentifier(const QString& identifier, bool animated)
{
    OGQuickInputModule* next = module(identifier);
    if (!next)
        return;
    // The module asked for is already coming in: an animated request lets it go on, a plain one
    // brings it to its end now.
    if (m_moduleSwitchAnimation && next == m_moduleBeingAnimatedIn) {
        if (!animated)
            completeInFlightAnimations();
        return;
    }
    if (!m_moduleSwitchAnimation && next == m_currentModule)
        return;
    // A switch under way is finished first, and its module becomes the current one. Asked for the
    // note while the note gives way to the bookmark, the bookmark arrives, and a new switch leads
    // back from there. The current module may have changed, so it is compared again.
    completeInFlightAnimations();
    if (next == m_currentModule)
        return;
    // The focus stays with the panel's fields, not in a view going away.
    QWidget* focus = m_window->focusWidget();
    if (focus && m_moduleContainerView->isAncestorOf(focus))
        focusNameField();

    refreshLayout();
    const int containerHeight = m_moduleContainerView->height();
    // The module gets the height it wants, but no less than the list's rows need. With a container
    // of 200 and a need of 240 the window grows by 40; the other way round it shrinks by 40.
    const int height = qMax(minimumModuleHeight(), next->view()->sizeHint().height());
    const QRect to = windowFrameGrownBy(height - containerHeight);
    OGQuickInputModule* old = m_currentModule;
    if (animated) {
        m_moduleBeingAnimatedIn = next;
        QWidget* incoming = next->view();
        // The incoming view gets its final height at once, since layoutModuleContainer leaves the
        // views alone during a switch.
        incoming->setGeometry(0, 0, m_moduleContainerView->width(), height);
        setOpacity(incoming, 0.0);
        incoming->show();
        incoming->raise();
        m_detailsBarAlternateIconView->setPixmap(detailsBarImage(next));
        setOpacity(m_detailsBarAlternateIconView, 0.0);
        m_detailsBarAlternateIconView->show();
        const QRect from = m_window->geometry();
        m_moduleSwitchAnimation = startAnimation(
            [this, old, next, from, to](qreal progress) {
                m_window->setGeometry(interpolated(from, to, progress));
                if (old)
                    setOpacity(old->view(), 1.0 - progress);
                setOpacity(next->view(), progress);
                setOpacity(m_detailsBarIconView, 1.0 - progress);
                setOpacity(m_detailsBarAlternateIconView, progress);
            },
            [this, old, next] { finishModuleSwitch(old, next); });
        // No item while the kind is changing.
        emit canCreateItemChanged();
    } else {
        if (old) {
            old->commitEditing();
            old->view()->hide();
        }
        m_window->setGeometry(to);
        // The strip is settled right here, so the wish for it must not linger until some later
        // switch.
        m_synchronizeAutofillControlsAfterSwitchingModules = false;
        setAutofillControlsVisible(autofillWanted(), false);
        m_currentModule = next;
        next->view()->show();
        showDetailsBarIcon(next);
        refreshLayout();
        layoutModuleContainer();
        emit canCreateItemChanged();
    }
    // Setting the row comes back to this method through currentRowChanged and stops at the checks
    // above, because the module is by then shown or coming in. When the user picked the row, it is
    // current already.
    const int row = int(m_moduleIdentifiers.indexOf(identifier));
    if (m_moduleTableView->currentRow() != row)
        m_moduleTableView->setCurrentRow(row);
}

void OGQuickInputWindowController::finishModuleSwitch(OGQuickInputModule* old, OGQuickInputModule* next)
{
    // The outgoing module is committed only now, at the end of its fade. Its opacity goes back to
    // 1 although it is being hidden, or it would come back transparent.
    if (old) {
        old->commitEditing();
        setOpacity(old->view(), 1.0);
        old->view()->hide();
    }
    setOpacity(next->view(), 1.0);
    // An animated switch changes the current module only here. The animation's pointer is already
    // null, so layoutModuleContainer fits the view and canCreateItem may answer yes again.
    m_currentModule = next;
    m_moduleBeingAnimatedIn = nullptr;
    showDetailsBarIcon(next);
    layoutModuleContainer();
    emit canCreateItemChanged();
    // The flag is taken and cleared in one step. When this switch was cut short by
    // completeInFlightAnimations, the strip changes without an animation, because that caller is
    // about to measure the window.
    if (std::exchange(m_synchronizeAutofillControlsAfterSwitchingModules, false))
        setAutofillControlsVisible(autofillWanted(), !m_completingAnimations && animates());
}

// The main icon takes over the picture the alternate has faded in, and only then does the
// alternate go, so the header shows no gap.
void OGQuickInputWindowController::showDetailsBarIcon(const OGQuickInputModule* module)
{
    m_detailsBarIconView->setPixmap(detailsBarImage(module));
    setOpacity(m_detailsBarIconView, 1.0);
    m_detailsBarAlternateIconView->hide();
    m_detailsBarAlternateIconView->clear();
    setOpacity(m_detailsBarAlternateIconView, 1.0);
}

int OGQuickInputWindowController::minimumModuleHeight()
{
    refreshLayout();
    // What the list needs to show every row, less what the fields around
    // the module's take of the same height.
    int listHeight = 2 * m_moduleTableView->frameWidth();
    for (int row = 0; row < m_moduleTableView->count(); ++row)
        listHeight += m_moduleTableView->sizeHintForRow(row) + 2 * m_moduleTableView->spacing();
    return listHeight - (m_moduleTableView->height() - m_moduleContainerView->height());
}

void OGQuickInputWindowController::layoutModuleContainer()
{
    layoutInspectorView();
    // The container has no layout of its own, so the view is fitted to it by hand. During a switch
    // the two views keep the sizes given at its start.
    if (m_moduleSwitchAnimation || !m_currentModule)
        return;
    m_currentModule->view()->setGeometry(m_moduleContainerView->rect());
}

void OGQuickInputWindowController::refreshLayout()
{
    // A hidden window lays itself out only when shown; measures are taken now.
    if (QLayout* layout = m_window->layout()) {
        layout->invalidate();
        layout->activate();
    }
}

QRect OGQuickInputWindowController::windowFrameGrownBy(int delta) const
{
    QRect frame = m_window->geometry();
    // The top edge stays where it is and the bottom moves, though never to less than the window's
    // minimum height.
    frame.setHeight(qMax(frame.height() + delta, m_window->minimumHeight()));
    QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect available = screen->availableGeometry();
        // Cut off at the screen's lower edge: from top 100, a height of 380 ends at 479; with the
        // screen ending at 450 the frame is 351 high. qMax keeps the bottom from rising above the
        // top.
        if (frame.bottom() > available.bottom())
            frame.setBottom(qMax(available.bottom(), frame.top()));
    }
    return frame;
}

bool OGQuickInputWindowController::animates() const
{
    return m_compositing && isWindowVisible();
}

// Runs step with values from 0 to 1, then end once. The caller stores the result in one of the
// four animation pointers, which is where the finished handler looks for it; an animation kept
// elsewhere would not be cleared there.
QVariantAnimation* OGQuickInputWindowController::startAnimation(std::function<void(qreal)> step,
                                                                std::function<void()> end)
{
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(AnimationMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [step = std::move(step)](const QVariant& value) { step(value.toReal()); });
    connect(animation, &QAbstractAnimation::finished, this, [this, animation, end = std::move(end)] {
        // Dropped before its end runs: the end may start what comes next.
        for (QPointer<QVariantAnimation>* running : {&m_fadeOutAnimation, &m_toggleAutofillControlsAnimation,
                                                     &m_moduleSwitchAnimation, &m_toggleInspectorAnimation}) {
            if (*running == animation)
                *running = nullptr;
        }
        // Deleted later and not at once, as this runs inside the animation's own signal.
        animation->deleteLater();
        end();
    });
    animation->start();
    return animation;
}

// Stops without running the end, unlike completeAnimation. What the end would have put right falls
// to the caller, as when showWindow sets the opacity back to 1.
void OGQuickInputWindowController::dropAnimation(QPointer<QVariantAnimation>& animation)
{
    if (!animation)
        return;
    animation->disconnect();
    animation->stop();
    animation->deleteLater();
    animation = nullptr;
}

// The last step and the end both run before this returns, so the caller can measure the settled
// window right away.
void OGQuickInputWindowController::completeAnimation(const QPointer<QVariantAnimation>& animation)
{
    // At its end the animation stops itself, and its end runs.
    if (animation)
        animation->setCurrentTime(animation->duration());
}

void OGQuickInputWindowController::completeInFlightAnimations()
{
    // While the flag is set, finishModuleSwitch starts no new animation for the strip. The former
    // value is put back at the end because an end may lead here again, and the inner call must not
    // clear the flag for the outer one.
    const bool wasCompleting = std::exchange(m_completingAnimations, true);
    completeAnimation(m_fadeOutAnimation);
    completeAnimation(m_toggleAutofillControlsAnimation);
    completeAnimation(m_moduleSwitchAnimation);
    completeAnimation(m_toggleInspectorAnimation);
    m_completingAnimations = wasCompleting;
}

// Null unless a fade is running; the three getters below answer in the same way for their
// animations.
QAbstractAnimation* OGQuickInputWindowController::fadeOutAnimation() const
{
    return m_fadeOutAnimation;
}

QAbstractAnimation* OGQuickInputWindowController::toggleAutofillControlsAnimation() const
{
    return m_toggleAutofillControlsAnimation;
}

QAbstractAnimation* OGQuickInputWindowController::moduleSwitchAnimation() const
{
    return m_moduleSwitchAnimation;
}

QAbstractAnimation* OGQuickInputWindowController::toggleInspectorAnimation() const
{
    return m_toggleInspectorAnimation;
}

void OGQuickInputWindowController::requestTagCompletions()
{
    const TagToken token = tagTokenAt(m_tagsEditField->text(), m_tagsEditField->cursorPosition());
    // Each edit takes a new number, even one that asks nothing. An answer to "re" that comes after
    // "red" was typed carries an old number and is dropped.
    const quint64 asked = ++m_tagCompletionsAsked;
    // Nothing typed of a tag yet: nothing to offer.
    if (token.text.trimmed().isEmpty() || !m_link) {
        m_tagCompleter->popup()->hide();
        return;
    }
    // The tag being typed must not count as already entered: for "red, bl" with the cursor at the
    // end, only "red" is left among the others.
    QStringList others = tagNamesFromText(m_tagsEditField->text());
    others.removeOne(token.text.simplified());
    QPointer<OGQuickInputWindowController> self(this);
    m_link->tagCompletions(token.text, -1, [self, asked, token, others](auto answer) {
        if (!self || asked != self->m_tagCompletionsAsked || !answer || !answer->completions)
            return;
        // Tags already in the field are not offered again.
        QStringList offered;
        for (const QString& completion : *answer->completions) {
            const bool entered = std::any_of(others.cbegin(), others.cend(), [&](const QString& other) {
                return other.compare(completion, Qt::CaseInsensitive) == 0;
            });
            if (!entered && !offered.contains(completion, Qt::CaseInsensitive))
                offered.append(completion);
        }
        self->m_tagCompletions->setStringList(offered);
        // The completer matches against this one tag and not against the field's whole text.
        self->m_tagCompleter->setCompletionPrefix(token.text);
        // The panel may have closed while the answer was on its way, and a list without its field
        // must not pop up.
        if (offered.isEmpty() || !self->m_tagsEditField->isVisible()) {
            self->m_tagCompleter->popup()->hide();
            return;
        }
        self->m_tagCompleter->complete();
        // The index comes from the answer, while the completer may show fewer rows than were sent,
        // so it is checked against those.
        if (answer->index >= 0 && answer->index < self->m_tagCompleter->completionCount())
            self->m_tagCompleter->popup()->setCurrentIndex(
                self->m_tagCompleter->completionModel()->index(int(answer->index), 0));
    });
}

void OGQuickInputWindowController::insertTagCompletion(const QString& tag)
{
    const QString text = m_tagsEditField->text();
    const TagToken token = tagTokenAt(text, m_tagsEditField->cursorPosition());
    // In "red, blue, x" with the cursor at 8, choosing "black" joins "red, ", "black" and ", x".
    // The cursor then goes to 10, right behind the new tag.
    const QString completed = text.left(token.start) + tag + text.mid(token.end);
    m_tagsEditField->setText(completed);
    m_tagsEditField->setCursorPosition(int(token.start + tag.size()));
    // Asked meanwhile: stale now.
    ++m_tagCompletionsAsked;
}

bool OGQuickInputWindowController::commitAllEditing()
{
    bool committed = m_objectController->commitEditing();
    // The tags field is not bound, so this is where its text becomes the list that is sent.
    setParameter(TagNamesKey, tagNamesFromText(m_tagsEditField->text()));
    // commitEditing stands to the left of &&, so each module is committed even after one has said
    // no. The hidden modules take part as well.
    for (const auto& module : m_modules)
        committed = module->commitEditing() && committed;
    return committed;
}

void OGQuickInputWindowController::createItem()
{
    if (m_creating || !m_currentModule)
        return;
    // Committed before the link is tested, so the typed values are also kept when nothing can be
    // sent.
    commitAllEditing();
    if (!m_link || !m_link->isConnected()) {
        // The panel stays above other windows and the alert waits for its answer, so the panel is
        // closed first. The prefill count is left alone, and the values are there at the next
        // show.
        finishClosing();
        presentCommunicationError();
        return;
    }

    // The panel's values win over the module's of the same key.
    QVariantMap merged = m_currentModule->parameters();
    const QVariantMap panel = parameters();
    for (auto it = panel.cbegin(); it != panel.cend(); ++it)
        merged.insert(it.key(), it.value());
    QCborMap properties;
    for (auto it = merged.cbegin(); it != merged.cend(); ++it) {
        // No label is said with null; other empty values are left out.
        if (it.key() == LabelObjectIDKey && (it.value().isNull() || it.value().toString().isEmpty())) {
            properties.insert(LabelObjectIDKey, QCborValue(nullptr));
            continue;
        }
        if (!it.value().isValid() || it.value().isNull())
            continue;
        // The module translates its own keys into those of the message, as the note does for its
        // text.
        properties.insert(m_currentModule->modelKeyPathForParameterKey(it.key()), QCborValue::fromVariant(it.value()));
    }
    // Covers the case where no label was ever set and the loop did not meet the key, so the
    // message mentions the label either way.
    if (!properties.contains(LabelObjectIDKey))
        properties.insert(LabelObjectIDKey, QCborValue(nullptr));
    // A blank name gets this far when the preference allows untitled items.
    if (properties.value(NameKey).toString().trimmed().isEmpty())
        properties.insert(NameKey, untitled());
    // Tested before the creating state begins, so that the panel stays open and usable with its
    // values.
    if (!OGQuickInputLinkClient::fitsInMessage(m_currentModule->entityName(), properties)) {
        presentTooLargeAlert();
        return;
    }

    // Set before sending: if the answer came within the call, setting it afterwards would leave
    // the panel waiting for good.
    setCreating(true);
    QPointer<OGQuickInputWindowController> self(this);
    // The answer has three forms: no value when the link failed, false for a refusal and true for
    // an item made. The panel closes in each case, and only true lets the next show fill in anew.
    const bool sent =
        m_link->createItem(m_currentModule->entityName(), properties, [self](std::optional<bool> created) {
            if (!self)
                return;
            self->setCreating(false);
            self->finishClosing();
            if (!created) {
                // This runs inside the link's own read or disconnect; the
                // alert's loop waits for the next turn, out of it.
                QTimer::singleShot(0, self, [self] {
                    if (self)
                        self->presentCommunicationError();
                });
                return;
            }
            // After a refusal the values stay for the next show.
            if (*created)
                self->m_pasteboardChangeCount = -1;
        });
    if (!sent) {
        setCreating(false);
        finishClosing();
        presentCommunicationError();
    }
}

// While this is set the Create button is off, and the panel does not close when the application
// loses the focus, so the progress stays in sight until the answer.
void OGQuickInputWindowController::setCreating(bool creating)
{
    m_creating = creating;
    m_asyncProgressIndicator->setVisible(creating);
    emit canCreateItemChanged();
}

void OGQuickInputWindowController::presentTooLargeAlert()
{
    // On the panel, which stays with its values; nothing waits for the answer.
    const bool image = m_currentModule && m_currentModule->entityName() == QStringLiteral("ImageArchive");
    ui::Alert alert(ui::localizedString(image ? QStringLiteral("The image is too large to send to Varnoth.")
                                              : QStringLiteral("The item is too large to send to Varnoth.")),
                    ui::localizedString(QStringLiteral("The Quick Input panel sends items of up to 64 MB. Save it "
                                                       "as a file and add the file to Varnoth instead.")));
    alert.addButton(ui::localizedString(QStringLiteral("OK")));
    ui::beginAlertSheet(alert, m_window.get());
}

QIcon OGQuickInputWindowController::inspectorViewIndicatorImage() const
{
    return ui::Images::named(m_inspectorViewShown ? QStringLiteral("ToggleQIPInspectorViewBlueGlowing")
                                                  : QStringLiteral("ToggleQIPInspectorViewGray"));
}

// Does not return until the alert is answered, so the callers do their own work before it.
void OGQuickInputWindowController::presentCommunicationError()
{
    ui::Alert alert(ui::localizedString(QStringLiteral("Error")),
                    ui::localizedString(QStringLiteral(
                        "The Varnoth Quick Input Panel could not communicate with the main application.")));
    alert.addButton(ui::localizedString(QStringLiteral("OK")));
    ui::runModalAlert(alert);
}

void OGQuickInputWindowController::announcePanelState()
{
    const bool visible = isWindowVisible();
    const bool canShow = canShowQuickInputWindowForCurrentSystemUIMode();
    // Repeats are held back. m_stateAnnounced lets the very first state through even when it
    // equals the members' starting values. A fading panel still counts as visible here, so its
    // closing is told only when the fade is over.
    if (m_stateAnnounced && visible == m_lastVisible && canShow == m_lastCanShow)
        return;
    m_stateAnnounced = true;
    m_lastVisible = visible;
    m_lastCanShow = canShow;
    emit panelStateChanged(visible, canShow);
}

bool OGQuickInputWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // The container moves and resizes with the window's layout, and its module view and the
    // inspector are not in that layout; this is what makes them follow.
    if (watched == m_moduleContainerView && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        layoutModuleContainer();
    // Read by the constructor's handler for the application's state, which closes only a panel
    // that has been active since it was shown.
    if (watched == m_window.get() && event->type() == QEvent::WindowActivate)
        m_activeSinceShown = true;
    // The module keys work wherever the focus is in the panel.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        // The cast is sound because isWidgetType was tested. The window test leaves the keys typed
        // in alerts and other windows alone, and returning true keeps a key that chose a module
        // from reaching the field.
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->window() == m_window.get()
            && m_moduleTableView->performKeyEquivalent(static_cast<QKeyEvent*>(event)))
            return true;
    }
    return QObject::eventFilter(watched, event);
}
