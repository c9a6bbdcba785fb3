/*
 * Extends the plain PDF view with stored display options, commands that are called by name, a
 * context menu and a permission check on copying. Giving the view an autosave name loads the
 * options kept under it, and displayOptionsDidChange writes them back. While
 * m_loadingDisplayOptions is set nothing is written, which covers both loading and the fitting of
 * a new document. registerActions pairs each command with a test, so bars and menus can ask
 * validateItem for its state and then run it through performAction. The finder target at the end
 * passes find requests on to the view.
 */
#include "editors/archives/OGPDFView.h"

#include "platform/core/UserDefaults.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"

#include <QLoggingCategory>
#include <QMenu>

#include <cmath>

Q_LOGGING_CATEGORY(lcPDFView, "varnoth.editors.pdfview")

namespace {

// A stored number: the property list keeps integers and reals apart, and a
// string or a date is no number at all.
std::optional<double> numberValue(const QVariant& value)
{
    // The stored type decides, not whether it could be converted: the text "1" is refused although
    // QVariant could turn it into 1. A boolean counts, as 0 or 1.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

} // namespace

OGPDFView::OGPDFView(QWidget* parent) : PDFView(parent)
{
    registerActions();
    ui::setResponder(this, this);
}

OGPDFView::~OGPDFView() = default;

void OGPDFView::setDocument(std::shared_ptr<const PDFDocument> document)
{
    // The same document again goes straight to the base class, so the scale the reader has chosen
    // is not reset.
    if (document == this->document()) {
        PDFView::setDocument(document);
        return;
    }
    // Read before the base class takes the new document, while it still tells how the old one was
    // shown.
    const bool fitting = autoScales();
    PDFView::setDocument(std::move(document));
    QPalette shade = palette();
    shade.setColor(QPalette::Dark, QColor(0x80, 0x80, 0x80));
    setPalette(shade);
    if (fitting) {
        // The new document fits the view, whatever the old one's scale was.
        m_loadingDisplayOptions = true;
        // The flag around these calls keeps the passing scale of 1.0 from being saved as the
        // reader's choice. Fitting is turned on last, so it has the final say.
        setScaleFactor(1.0);
        setAutoScales(true);
        m_loadingDisplayOptions = false;
    }
}

bool OGPDFView::copy()
{
    // A forbidden copy is announced and puts nothing on the clipboard. The listener can ask for
    // the password and then call copy again.
    if (displayedDocument() && !allowsCopying()) {
        emit copyPermissionDenied();
        return false;
    }
    return PDFView::copy();
}

// MARK: display options

void OGPDFView::setAutosaveName(const QString& name)
{
    if (name == m_autosaveName)
        return;
    // Set before loading, which reads under the new name. The options of the old name are not
    // written here, since they were saved as they changed.
    m_autosaveName = name;
    loadDisplayOptions();
}

QVariantMap OGPDFView::displayOptions() const
{
    // These seven keys are the ones setDisplayOption accepts, so what is saved here can be loaded
    // again.
    QVariantMap options{
        {QStringLiteral("displayMode"), displayMode()},
        {QStringLiteral("displaysPageBreaks"), displaysPageBreaks()},
        {QStringLiteral("displaysAsBook"), displaysAsBook()},
        {QStringLiteral("shouldAntiAlias"), shouldAntiAlias()},
        {QStringLiteral("greekingThreshold"), greekingThreshold()},
        {QStringLiteral("scaleFactor"), scaleFactor()},
        {QStringLiteral("autoscales"), autoScales()},
    };
    // A fitted scale is the view's, not the reader's choice.
    if (autoScales())
        options.remove(QStringLiteral("scaleFactor"));
    return options;
}

void OGPDFView::saveDisplayOptions()
{
    // Without the first test, setting the first option during a load would overwrite the stored
    // entry with a mixture of old and new values. A view without a name saves nothing.
    if (m_loadingDisplayOptions || m_autosaveName.isEmpty())
        return;
    UserDefaults::standardUserDefaults().setObject(DisplayOptionsKeyFormat.arg(m_autosaveName), displayOptions());
}

void OGPDFView::displayOptionsDidChange()
{
    saveDisplayOptions();
    // Emitted during a load as well, so a bar that follows the view stays right even when nothing
    // is saved.
    emit displayOptionsChanged();
}

// Returns false when the key is unknown or the value is refused, and the view then keeps what it
// had.
bool OGPDFView::setDisplayOption(const QString& key, const QVariant& value)
{
    const std::optional<double> number = numberValue(value);
    if (!number)
        return false;
    if (key == QLatin1String("displayMode")) {
        // A mode must be whole: 2.0 is taken as 2, while 1.5 and a value that is not a number are
        // refused.
        if (*number != std::floor(*number))
            return false;
        return setDisplayMode(int(*number));
    }
    if (key == QLatin1String("displaysPageBreaks")) {
        // For the switches, any number other than zero means on.
        setDisplaysPageBreaks(*number != 0);
        return true;
    }
    if (key == QLatin1String("displaysAsBook")) {
        setDisplaysAsBook(*number != 0);
        return true;
    }
    if (key == QLatin1String("shouldAntiAlias")) {
        setShouldAntiAlias(*number != 0);
        return true;
    }
    if (key == QLatin1String("greekingThreshold"))
        return setGreekingThreshold(*number);
    if (key == QLatin1String("scaleFactor"))
        return setScaleFactor(*number);
    if (key == QLatin1String("autoscales")) {
        setAutoScales(*number != 0);
        return true;
    }
    return false;
}

void OGPDFView::loadDisplayOptions()
{
    m_loadingDisplayOptions = true;
    const QString entry = DisplayOptionsKeyFormat.arg(m_autosaveName);
    if (!m_autosaveName.isEmpty() && UserDefaults::standardUserDefaults().contains(entry)) {
        // Read once before the loop, so all options come from the same stored state.
        const QVariantMap options = UserDefaults::standardUserDefaults().dictionaryForKey(entry);
        // Options are applied in the order of DisplayOptionKeys, not in the order of the map. A
        // key that is not stored leaves the present value alone.
        for (const QString& key : DisplayOptionKeys) {
            if (!options.contains(key))
                continue;
            // A refused value (a scale of zero, not a number, a mode that
            // does not exist) is skipped: the other options still apply.
            if (!setDisplayOption(key, options.value(key)))
                qCWarning(lcPDFView).noquote()
                    << QStringLiteral("Exception raised while setting display option %1: %2")
                           .arg(key, QStringLiteral("the value %1 was refused").arg(options.value(key).toString()));
        }
    }
    m_loadingDisplayOptions = false;
}

// MARK: commands

int OGPDFView::singlePagesMode(int mode)
{
    // Modes 0 and 1 show single pages, 2 and 3 facing pages, and the odd ones are continuous. The
    // change keeps that second property: 3 becomes 1 and 2 becomes 0. An unknown mode comes back
    // as it was.
    switch (mode) {
    case 0:
    case 2:
        return 0;
    case 1:
    case 3:
        return 1;
    default:
        return mode;
    }
}

int OGPDFView::facingPagesMode(int mode)
{
    // The counterpart of singlePagesMode: 1 becomes 3 and 0 becomes 2, so a continuous layout
    // stays continuous.
    switch (mode) {
    case 0:
    case 2:
        return 2;
    case 1:
    case 3:
        return 3;
    default:
        return mode;
    }
}

int OGPDFView::toggledContinuousMode(int mode)
{
    // Swaps within a pair and so keeps single or facing pages: 2 becomes 3, and 3 becomes 2.
    switch (mode) {
    case 0:
        return 1;
    case 1:
        return 0;
    case 2:
        return 3;
    case 3:
        return 2;
    default:
        return mode;
    }
}

void OGPDFView::zoomToActualSize()
{
    setScaleFactor(1.0);
}

void OGPDFView::zoomToFit()
{
    // Fits once. The scale is worked out first, automatic fitting is then turned off, and the
    // result is set as a fixed scale within the allowed limits, so later resizes do not change it.
    const double fit = sizeToFitScaleFactor();
    setAutoScales(false);
    setScaleFactor(std::clamp(fit, MinimumScaleFactor, MaximumScaleFactor));
}

void OGPDFView::registerActions()
{
    // Turns a plain yes or no test into a validator that sets only the enabled state. The
    // checkable commands below set the checked state themselves instead.
    const auto when = [](std::function<bool()> test) {
        return [test](ui::ValidatedItem& item) { item.enabled = test(); };
    };
    handleAction(
        QStringLiteral("toggleAutoscales"), [this](QObject*) { toggleAutoscales(); },
        [this](ui::ValidatedItem& item) { item.state = autoScales() ? Qt::Checked : Qt::Unchecked; });
    handleAction(
        QStringLiteral("togglePageBreaks"), [this](QObject*) { togglePageBreaks(); },
        [this](ui::ValidatedItem& item) { item.state = displaysPageBreaks() ? Qt::Checked : Qt::Unchecked; });
    // Choosing single pages when they are already shown changes nothing, as modes 0 and 1 map to
    // themselves.
    handleAction(
        QStringLiteral("setSinglePages"), [this](QObject*) { setDisplayMode(singlePagesMode(displayMode())); },
        [this](ui::ValidatedItem& item) { item.state = displayMode() <= 1 ? Qt::Checked : Qt::Unchecked; });
    handleAction(
        QStringLiteral("setFacingPages"), [this](QObject*) { setDisplayMode(facingPagesMode(displayMode())); },
        [this](ui::ValidatedItem& item) {
            item.state = displayMode() == 2 || displayMode() == 3 ? Qt::Checked : Qt::Unchecked;
        });
    handleAction(
        QStringLiteral("toggleContinuousPage"),
        [this](QObject*) { setDisplayMode(toggledContinuousMode(displayMode())); },
        [this](ui::ValidatedItem& item) {
            item.state = displayMode() == 1 || displayMode() == 3 ? Qt::Checked : Qt::Unchecked;
        });
    handleAction(
        QStringLiteral("goBack"), [this](QObject*) { goBack(); }, when([this] { return canGoBack(); }));
    handleAction(
        QStringLiteral("goForward"), [this](QObject*) { goForward(); }, when([this] { return canGoForward(); }));
    handleAction(
        QStringLiteral("goToFirstPage"), [this](QObject*) { goToFirstPage(); },
        when([this] { return canGoToFirstPage(); }));
    handleAction(
        QStringLiteral("goToLastPage"), [this](QObject*) { goToLastPage(); },
        when([this] { return canGoToLastPage(); }));
    handleAction(
        QStringLiteral("goToNextPage"), [this](QObject*) { goToNextPage(); },
        when([this] { return canGoToNextPage(); }));
    handleAction(
        QStringLiteral("goToPreviousPage"), [this](QObject*) { goToPreviousPage(); },
        when([this] { return canGoToPreviousPage(); }));
    handleAction(
        QStringLiteral("zoomIn"), [this](QObject*) { zoomIn(); }, when([this] { return canZoomIn(); }));
    handleAction(
        QStringLiteral("zoomOut"), [this](QObject*) { zoomOut(); }, when([this] { return canZoomOut(); }));
    handleAction(
        QStringLiteral("zoomToActualSize"), [this](QObject*) { zoomToActualSize(); },
        when([this] { return scaleFactor() != 1.0; }));
    handleAction(
        QStringLiteral("zoomToFit"), [this](QObject*) { zoomToFit(); }, when([this] {
            // Fitting is offered only when it would change the scale by more than two percent. At
            // a scale of 1.0, a fit of 1.01 leaves the command off and a fit of 1.05 turns it on.
            const float current = float(scaleFactor());
            return std::abs(current - float(sizeToFitScaleFactor())) > 0.02f * current;
        }));
    // The test looks at the selection and not at the permission, so a forbidden copy can still be
    // chosen and copy gets to announce it.
    handleAction(
        QStringLiteral("copy"), [this](QObject*) { copy(); }, when([this] { return !selection().isEmpty(); }));
    handleAction(
        QStringLiteral("centerSelectionInVisibleArea"), [this](QObject*) { goToSelection(); },
        when([this] { return !selection().isEmpty(); }));
    handleAction(
        QStringLiteral("selectAll"), [this](QObject*) { selectAll(); }, when([this] { return pageCount() > 0; }));
}

bool OGPDFView::performAction(const QString& action, QObject* sender)
{
    return ui::Responder::performAction(action, sender);
}

bool OGPDFView::validateItem(ui::ValidatedItem& item)
{
    // False means the view has no such command, and the caller may then ask elsewhere.
    if (!ui::Responder::validateItem(item))
        return false;
    // Unreadable content leaves no document: nothing to lay out, zoom or page through.
    if (!document())
        item.enabled = false;
    // True even for a disabled item: the command is known here, it just cannot run now.
    return true;
}

// MARK: context menu

QMenu* OGPDFView::createContextMenu(QWidget* parent) const
{
    // The parent owns the menu, which lives as long as the parent unless it is deleted earlier.
    auto* menu = new QMenu(parent);
    const auto add = [menu](const char* key, const char* action, bool checkable = false) {
        QAction* item = menu->addAction(ui::localizedString(QString::fromLatin1(key), StringTable));
        // The action name is what validation goes by. No enabled or checked state is set here, so
        // the items need validating before the menu is shown.
        ui::setActionName(item, QString::fromLatin1(action));
        item->setCheckable(checkable);
        return item;
    };
    add("ACTUAL_SIZE", "zoomToActualSize");
    add("ZOOM_IN", "zoomIn");
    add("ZOOM_OUT", "zoomOut");
    menu->addSeparator();
    add("AUTOMATICALLY_RESIZE", "toggleAutoscales", true);
    menu->addSeparator();
    add("SINGLE_PAGE", "setSinglePages", true);
    add("FACING_PAGES", "setFacingPages", true);
    menu->addSeparator();
    add("CONTINUOUS", "toggleContinuousPage", true);
    menu->addSeparator();
    add("NEXT_PAGE", "goToNextPage");
    add("PREVIOUS_PAGE", "goToPreviousPage");
    return menu;
}

QMenu* OGPDFView::menuForEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu(this);
    if (!m_menuDelegate)
        return menu;
    // The delegate may add to the menu, return another one, or return null.
    QMenu* shown = m_menuDelegate(this, menu, event);
    // A menu that was not chosen is deleted at once with its own items, so a delegate that returns
    // a different menu must not keep actions belonging to this one.
    if (shown != menu)
        delete menu;
    return shown;
}

// MARK: find panel

bool OGPDFViewFinderTarget::respondsTo(Operation operation) const
{
    // The find panel learns from this what it may ask for. Every operation outside these three is
    // declined.
    switch (operation) {
    case Operation::Find:
    case Operation::SelectedString:
    case Operation::UsesFindPanel:
        return true;
    default:
        return false;
    }
}

bool OGPDFViewFinderTarget::findString(const QString& string, int, bool caseInsensitive, bool backwards, bool wrap)
{
    // Without a view the answer is the same as for a string that was not found. The unnamed number
    // is ignored.
    return m_view && m_view->findString(string, caseInsensitive, backwards, wrap);
}

QString OGPDFViewFinderTarget::selectedString() const
{
    return m_view ? m_view->selectedString() : QString();
}
