/*
 * Builds a tool window on first use, fills it with modules read from a registry list and shows one
 * module's view at a time. window() creates the window, then windowDidLoad() places it, loads the
 * modules, builds the toolbar from them and selects the first. Toolbar clicks and outside callers
 * both end in selectModuleWithIdentifier(), which swaps the views, checks the matching item and
 * marks the keyboard focus as due. adjustFirstResponder() uses up that mark, at once in an active
 * window and otherwise when the event filter sees an activation. One shared controller sits in a
 * guarded pointer and is deleted when the application quits.
 */
#include "mainwindow/OGMetadataWindowController.h"

#include "mainwindow/OGLabelsEditor.h"
#include "mainwindow/OGMetadataEditor.h"
#include "mainwindow/OGTagsEditor.h"
#include "platform/core/SharedServices.h"

#include "platform/core/PropertyList.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/ui/Images.h"
#include "platform/ui/Strings.h"
#include "platform/ui/WindowFrameAutosave.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// A guarded pointer: it turns null however the controller is deleted, and the next request makes a
// new one. Its address is also the key given to SharedServices, so it must stay one static object.
QPointer<OGMetadataWindowController>& sharedController()
{
    static QPointer<OGMetadataWindowController> controller;
    return controller;
}

// Built on first use, so classes can be registered before a controller exists, and shared by
// successive controllers.
QHash<QString, OGMetadataWindowController::ModuleFactory>& moduleClasses()
{
    static QHash<QString, OGMetadataWindowController::ModuleFactory> classes;
    return classes;
}

// Adds only the names still free, so a factory registered earlier under the same name wins.
// loadModules() calls this each time, which brings the two editors back after
// resetModuleClasses().
void registerBuiltInModuleClasses()
{
    auto& classes = moduleClasses();
    if (!classes.contains(QStringLiteral("OGTagsEditor")))
        classes.insert(QStringLiteral("OGTagsEditor"), [](const QString& nib) { return new OGTagsEditor(nib); });
    if (!classes.contains(QStringLiteral("OGLabelsEditor")))
        classes.insert(QStringLiteral("OGLabelsEditor"), [](const QString& nib) { return new OGLabelsEditor(nib); });
}

// The toolbar's images when the desktop theme has none: a tag, and three
// overlapping label dots, drawn as small as the toolbar shows them.
QIcon drawnModuleIcon(const QString& name)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Any name but LabelIcon gets the tag, so an unknown icon name still yields a visible toolbar
    // item.
    if (name == QLatin1String("LabelIcon")) {
        const QColor colours[] = {QColor(0xe8, 0x4a, 0x3c), QColor(0xf5, 0xb8, 0x2e), QColor(0x3d, 0x8b, 0xe0)};
        for (int i = 0; i < 3; ++i) {
            painter.setPen(QPen(QColor(0, 0, 0, 90), 1));
            painter.setBrush(colours[i]);
            // The dots start at x = 3, 10 and 17 and are 13 wide, so neighbours overlap by 6 and
            // the last ends at 30, inside the 32 pixels; the middle one sits 4 lower.
            painter.drawEllipse(QRectF(3 + i * 7, 9 + (i % 2) * 4, 13, 13));
        }
    } else {
        QPainterPath tag;
        tag.moveTo(4, 10);
        tag.lineTo(18, 10);
        tag.lineTo(28, 16);
        tag.lineTo(18, 22);
        tag.lineTo(4, 22);
        tag.closeSubpath();
        painter.setPen(QPen(QColor(0x55, 0x55, 0x55), 1.2));
        painter.setBrush(QColor(0xd9, 0xc2, 0x8e));
        painter.drawPath(tag);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(17, 14, 4, 4));
    }
    return QIcon(pixmap);
}

} // namespace

// Replaces a factory already stored under the name. Modules are made once, when the window loads,
// so a window that already stands keeps the ones it has.
void OGMetadataWindowController::registerModuleClass(const QString& className, ModuleFactory factory)
{
    moduleClasses().insert(className, std::move(factory));
}

void OGMetadataWindowController::resetModuleClasses()
{
    moduleClasses().clear();
}

OGMetadataWindowController* OGMetadataWindowController::sharedMetadataWindowController()
{
    auto& shared = sharedController();
    if (!shared) {
        shared = new OGMetadataWindowController;
        // The controller is the connection's context, so the connection ends with it and a
        // controller made later connects anew.
        if (QCoreApplication* application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit, shared,
                             [] { destroySharedMetadataWindowController(); });
        // Ends with the other shared windows at exit, while the application lives.
        SharedServices::add(&shared, [] { delete sharedController().data(); });
    }
    return shared;
}

OGMetadataWindowController* OGMetadataWindowController::existingMetadataWindowController()
{
    return sharedController();
}

void OGMetadataWindowController::destroySharedMetadataWindowController()
{
    SharedServices::tearDown(&sharedController());
    // Read again after the tear-down: if that already deleted the controller, the pointer is null
    // and deleting null does nothing.
    delete sharedController().data();
}

OGMetadataWindowController::OGMetadataWindowController() = default;

OGMetadataWindowController::~OGMetadataWindowController()
{
    // The modules end their work (a colour being edited) while their views
    // still stand; then the window goes, and the modules with this object.
    for (OGMetadataEditor* module : std::as_const(m_modulesByIdentifier))
        delete module;
    m_modulesByIdentifier.clear();
    // The filter goes first: while the window is taken down it is no window to compare with.
    if (m_window)
        m_window->removeEventFilter(this);
    delete m_window.data();
}

QMainWindow* OGMetadataWindowController::window()
{
    if (!m_window) {
        m_window = new QMainWindow(nullptr, Qt::Tool);
        m_window->setObjectName(FrameAutosaveName);
        // Closing only hides the window, so the modules, the selection and the toolbar are still
        // there when it is shown again.
        m_window->setAttribute(Qt::WA_DeleteOnClose, false);
        m_window->resize(280, 380);
        m_window->setMinimumSize(200, 220);
        m_contentView = new QWidget(m_window);
        auto* layout = new QVBoxLayout(m_contentView);
        layout->setContentsMargins(0, 0, 0, 0);
        m_window->setCentralWidget(m_contentView);
        m_window->installEventFilter(this);
        ui::setResponder(m_window, this);
        // m_window is set before this runs, so when selectModuleWithIdentifier() calls window()
        // during loading it gets this window instead of loading another.
        windowDidLoad();
    }
    return m_window;
}

void OGMetadataWindowController::windowDidLoad()
{
    // Without a saved frame the window opens near the top right corner of
    // the first screen, clear of where the desktop keeps its own panels.
    const bool saved = ui::WindowFrameAutosave::hasSavedFrame(FrameAutosaveName);
    new ui::WindowFrameAutosave(m_window, FrameAutosaveName);
    if (!saved) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect visible = screen->availableGeometry();
            // right() is the last pixel inside the area, hence the + 1. With an area from 0 to
            // 1919 and a window 280 wide, x is 1920 - 280 - 227 - 20 = 1393.
            m_window->move(visible.right() + 1 - m_window->width() - 227 - 20, visible.top() + 10);
        }
    }
    // The order matters: the toolbar is built from the loaded modules, and selecting the first one
    // checks its toolbar item.
    loadModules();
    setupToolbar();
    if (!m_toolbarItemIdentifiers.isEmpty())
        selectModuleWithIdentifier(m_toolbarItemIdentifiers.first());
}

void OGMetadataWindowController::loadModules()
{
    registerBuiltInModuleClasses();
    auto registry = PropertyList::readFile(RegistryPath);
    // Anything but a list leaves the window without modules: the toolbar stays empty and nothing
    // is selected.
    if (!registry || registry->metaType() != QMetaType::fromType<QVariantList>()) {
        qWarning("The metadata window's module registry cannot be read.");
        return;
    }
    for (const QVariant& entry : registry->toList()) {
        const QVariantMap values = entry.toMap();
        const auto factory = moduleClasses().value(values.value(QStringLiteral("Classname")).toString());
        // An entry whose class has no factory is left out, as is one whose factory returns null;
        // the others still load.
        if (!factory)
            continue;
        OGMetadataEditor* module = factory(values.value(QStringLiteral("NibName")).toString());
        if (!module)
            continue;
        module->setParent(this);
        module->setTitle(
            ui::localizedString(values.value(QStringLiteral("Name")).toString(), QStringLiteral("OGMetadataEditor")));
        const QString identifier = values.value(QStringLiteral("Identifier")).toString();
        module->setIdentifier(identifier);
        const QString icon = values.value(QStringLiteral("Icon")).toString();
        QIcon image = ui::Images::named(icon);
        module->setImage(image.isNull() ? drawnModuleIcon(icon) : image);
        // A later entry with the same identifier takes the key; the order
        // keeps both.
        if (OGMetadataEditor* replaced = m_modulesByIdentifier.value(identifier))
            replaced->deleteLater();
        m_modulesByIdentifier.insert(identifier, module);
        m_toolbarItemIdentifiers.append(identifier);
    }
}

void OGMetadataWindowController::setupToolbar()
{
    m_toolbar = new QToolBar(m_window);
    m_toolbar->setObjectName(ToolbarIdentifier);
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    // With the toggle action hidden here and the context menu prevented below, the toolbar cannot
    // be switched off through the main window's usual menu.
    m_toolbar->toggleViewAction()->setVisible(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolbar->setIconSize(QSize(16, 16));
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_toolbarGroup = new QActionGroup(m_toolbar);
    m_toolbarGroup->setExclusive(true);
    for (const QString& identifier : std::as_const(m_toolbarItemIdentifiers)) {
        OGMetadataEditor* module = m_modulesByIdentifier.value(identifier);
        if (!module)
            continue;
        QAction* item = m_toolbar->addAction(module->image(), module->title());
        item->setObjectName(identifier);
        item->setData(identifier);
        item->setCheckable(true);
        item->setToolTip(module->title());
        m_toolbarGroup->addAction(item);
        // The setChecked() calls in selectModuleWithIdentifier() emit toggled but not triggered,
        // so checking an item there does not select again.
        connect(item, &QAction::triggered, this, [this, identifier] { switchToModule(identifier); });
    }
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);
}

bool OGMetadataWindowController::isWindowVisible() const
{
    return m_window && m_window->isVisible();
}

void OGMetadataWindowController::showWindow()
{
    QMainWindow* shown = window();
    shown->show();
    shown->raise();
    shown->activateWindow();
    // A window that was already active gets no activation event, so the focus is set here;
    // otherwise the event filter does it once the window becomes active.
    if (shown->isActiveWindow())
        adjustFirstResponder();
}

void OGMetadataWindowController::close()
{
    if (m_window)
        m_window->close();
}

QString OGMetadataWindowController::selectedModuleIdentifier() const
{
    return m_currentModule ? m_currentModule->identifier() : QString();
}

// Empty before the window is loaded and while no item is checked.
QString OGMetadataWindowController::selectedToolbarItemIdentifier() const
{
    QAction* checked = m_toolbarGroup ? m_toolbarGroup->checkedAction() : nullptr;
    return checked ? checked->data().toString() : QString();
}

void OGMetadataWindowController::switchToModule(const QString& identifier)
{
    selectModuleWithIdentifier(identifier);
}

// Loads the window if needed. An unknown identifier, or that of the module already shown, changes
// nothing. The old module is told before and after its view leaves, the new one before and after
// its view arrives. m_currentModule changes only after these calls, so during them currentModule()
// still answers the old module.
void OGMetadataWindowController::selectModuleWithIdentifier(const QString& identifier)
{
    window();
    OGMetadataEditor* module = m_modulesByIdentifier.value(identifier);
    if (!module || module == m_currentModule)
        return;
    auto* layout = static_cast<QVBoxLayout*>(m_contentView->layout());
    if (OGMetadataEditor* old = m_currentModule) {
        old->willUnselectEditor();
        QWidget* oldView = old->view();
        layout->removeWidget(oldView);
        oldView->hide();
        // Takes the view out of the window's widget tree, so deleting the window would not delete
        // it.
        oldView->setParent(nullptr);
        old->didUnselectEditor();
    }
    module->willSelectEditor();
    QWidget* view = module->view();
    view->setParent(m_contentView);
    view->setGeometry(m_contentView->rect());
    layout->addWidget(view);
    view->show();
    module->didSelectEditor();
    m_currentModule = module;

    m_window->setWindowTitle(module->title());
    if (m_toolbarGroup) {
        for (QAction* item : m_toolbarGroup->actions())
            item->setChecked(item->data().toString() == identifier);
    }
    // The keyboard goes into the module when nothing in the window holds it.
    QWidget* focus = m_window->focusWidget();
    if (!focus || focus == m_window || !m_window->isAncestorOf(focus) || focus->isHidden()) {
        if (QWidget* initial = module->initialFirstResponder()) {
            initial->setFocus(Qt::OtherFocusReason);
        } else {
            QWidget* next = view->nextInFocusChain();
            // The focus chain also runs through the rest of the window, so only a successor inside
            // the new view is taken.
            if (next && view->isAncestorOf(next))
                next->setFocus(Qt::OtherFocusReason);
        }
    }
    // Set even if the focus was just placed above, so that a focus left elsewhere in the window
    // still moves to the module at the next activation.
    m_needsToAdjustFirstResponder = true;
    if (m_window->isActiveWindow())
        adjustFirstResponder();
}

// Moves the focus once for each selection. The mark stays set when the module offers no initial
// widget, so the next activation asks again.
void OGMetadataWindowController::adjustFirstResponder()
{
    if (!m_currentModule || !m_needsToAdjustFirstResponder)
        return;
    if (QWidget* initial = m_currentModule->initialFirstResponder()) {
        initial->setFocus(Qt::OtherFocusReason);
        m_needsToAdjustFirstResponder = false;
    }
}

// Null while no module is shown or when the module shown has no context.
objectstore::UndoManager* OGMetadataWindowController::undoManager() const
{
    if (m_currentModule) {
        if (objectstore::ManagedObjectContext* context = m_currentModule->managedObjectContext())
            return context->undoManager();
    }
    return nullptr;
}

// Only watches: the events go on to the window, so windowWillClose is emitted before the window
// handles the close.
bool OGMetadataWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Close:
            emit windowWillClose();
            break;
        case QEvent::WindowActivate:
            adjustFirstResponder();
            break;
        case QEvent::WindowDeactivate:
            emit windowDidResignKey();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
