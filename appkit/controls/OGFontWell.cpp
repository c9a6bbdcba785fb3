/*
 * Shows a font's name and size and lets the user change it in one font dialog shared by all wells.
 * The dialog reports to the well in targetSlot, whose changeFont sets the font, stores it under
 * the bound defaults key and emits actionTriggered. Changes in the defaults come back through
 * observers into setTargetFont, which stops the circle by ignoring an equal font. The drawn text
 * and font are computed lazily in display() and discarded when the font or the well's size
 * changes.
 */
#include "appkit/controls/OGFontWell.h"

#include "appkit/extensions/FontExtensions.h"
#include "appkit/tables/OGTextFieldCell.h"
#include "appkit/transformers/OGFontFromFontDescriptorDataValueTransformer.h"
#include "platform/core/SharedServices.h"

#include "platform/core/UserDefaults.h"
#include "platform/ui/UserDefaultsController.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFrame>

namespace {

// Fonts are never shown smaller than this; below it the label font stands in.
constexpr qreal SmallestShownSize = 9;
constexpr int Inset = 2;

// The QPointer turns null when the dialog is deleted, so sharedFontDialog can make another. Its
// address also serves as the key under which the teardown is registered.
QPointer<QFontDialog>& dialogSlot()
{
    static QPointer<QFontDialog> dialog;
    return dialog;
}

// Not owned: a destroyed well leaves null here, and the dialog's changes then go nowhere.
QPointer<OGFontWell>& targetSlot()
{
    static QPointer<OGFontWell> target;
    return target;
}

// Set while a well puts its font into the dialog, whose change signal must
// not come back as a choice of the user's.
bool synchronisingDialog = false;

// The text of a well: one line, centred, cut short in the middle so that both
// the name's start and the size stay visible.
class DisplayCell : public OGTextFieldCell
{
public:
    void draw(QPainter* painter, const QRect& bounds, const QString& text, const QWidget* widget)
    {
        QStyleOptionViewItem option;
        option.initFrom(widget);
        option.rect = bounds;
        // The cell's font replaces the widget's, which initFrom has just put into the option.
        option.font = drawingFont();
        option.displayAlignment = Qt::AlignHCenter | Qt::AlignVCenter;
        option.text = text;
        drawInterior(painter, option);
    }

protected:
    void drawInterior(QPainter* painter, const QStyleOptionViewItem& option) const override
    {
        const QRectF title = titleRectForBounds(option.rect);
        // drawText keeps 2 points free on either side.
        const QString shown = QFontMetricsF(drawingFont()).elidedText(option.text, Qt::ElideMiddle, title.width() - 4);
        drawText(painter, option, title, shown, Qt::AlignHCenter);
    }
};

} // namespace

OGFontWell::OGFontWell(QWidget* parent)
    : QWidget(parent), m_targetFont(QApplication::font()), m_userFontUpdate(this, [this] { setTargetFont(userFont()); })
{
    OGFontFromFontDescriptorDataValueTransformer::registerTransformerName();
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

OGFontWell::~OGFontWell() = default;

QFontDialog* OGFontWell::sharedFontDialog()
{
    QPointer<QFontDialog>& dialog = dialogSlot();
    if (!dialog) {
        dialog = new QFontDialog();
        // Without buttons there is nothing to confirm: each change in the dialog takes effect at
        // once.
        dialog->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
        dialog->setModal(false);
        dialog->setWindowTitle(QApplication::translate("OGFontWell", "Fonts"));
        // Connected once per dialog. The well is looked up when the signal arrives, so changing
        // the target needs no reconnection.
        QObject::connect(dialog, &QFontDialog::currentFontChanged, dialog, [](const QFont& font) {
            if (!synchronisingDialog && targetSlot())
                targetSlot()->changeFont(font);
        });
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, dialog, &QObject::deleteLater);
        // A deferred deletion no longer runs once the event loop has returned.
        SharedServices::add(&dialogSlot(), [] { delete dialogSlot().data(); });
    }
    return dialog;
}

OGFontWell* OGFontWell::fontDialogTarget()
{
    return targetSlot();
}

void OGFontWell::resetSharedFontDialog()
{
    SharedServices::tearDown(&dialogSlot());
    // Deleting through the slot is harmless when the dialog is already gone, since deleting null
    // does nothing.
    delete dialogSlot().data();
    targetSlot() = nullptr;
}

QFont OGFontWell::userFont()
{
    // Family and size replace the system font's independently, so one may be stored without the
    // other.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QString family = defaults.objectForKey(UserFontFamilyKey).toString().trimmed();
    if (!family.isEmpty())
        font.setFamily(family);
    bool ok = false;
    const double size = defaults.objectForKey(UserFontSizeKey).toDouble(&ok);
    // A size that is no number, or not between 0 and 1000 exclusively, leaves the system size:
    // 12.5 is taken, 0 is not.
    if (ok && size > 0 && size < 1000)
        font.setPointSizeF(size);
    return font;
}

// Writes two keys, one after the other, which is why bindToUserDefaults defers its reading. A font
// sized in pixels has a pointSizeF of -1, which userFont ignores when reading back.
void OGFontWell::setUserFont(const QFont& font)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setString(UserFontFamilyKey, font.family());
    defaults.setDouble(UserFontSizeKey, font.pointSizeF());
}

void OGFontWell::setTargetFont(const QFont& font)
{
    // Ends the round trip from dialog to defaults and back: a font that returns unchanged causes
    // no repaint and no signal.
    if (font == m_targetFont && font.toString() == m_targetFont.toString())
        return;
    m_targetFont = font;
    // The cached display goes before the repaint, and the signal comes last, so that receivers
    // asking for the display get the new font's.
    m_display.reset();
    update();
    syncFontPanel();
    emit targetFontChanged();
}

void OGFontWell::setFontUserDefaultsKey(const QString& key)
{
    // The old observers go first, so none of them can act on the new key.
    unbindFromUserDefaults();
    m_fontUserDefaultsKey = key;
    bindToUserDefaults();
}

void OGFontWell::bindToUserDefaults()
{
    const QString& key = m_fontUserDefaultsKey;
    if (key.isEmpty())
        return;
    ui::UserDefaultsController& controller = ui::UserDefaultsController::shared();
    // This key stands for two stored values, family and size, so it needs two observers and no
    // transformer.
    if (key == UserFontDefaultsKey) {
        // Reads the present value now; the observers below serve later changes.
        setTargetFont(userFont());
        // A turn later, so that both keys have their new values when one changes.
        const auto later = [this] { m_userFontUpdate.schedule(); };
        m_valueObservation = ui::KeyValue::observe(ui::KeyValue::fromObject(&controller),
                                                   QStringLiteral("values.") + UserFontFamilyKey, later);
        m_sizeObservation = ui::KeyValue::observe(ui::KeyValue::fromObject(&controller),
                                                  QStringLiteral("values.") + UserFontSizeKey, later);
        return;
    }
    m_transformer = std::make_unique<OGFontFromFontDescriptorDataValueTransformer>();
    // A stored font that can no longer be made shows the registered default's.
    const QVariant registered = UserDefaults::standardUserDefaults().registeredDefaults().value(key);
    const QVariant fallback = OGFontFromFontDescriptorDataValueTransformer().transformedValue(registered);
    // A registered default that yields no font leaves the transformer without a fallback.
    if (fallback.typeId() == QMetaType::QFont)
        m_transformer->setFallbackFont(fallback.value<QFont>());
    m_valueObservation = ui::KeyValue::observe(ui::KeyValue::fromObject(&controller), QStringLiteral("values.") + key,
                                               [this] { readStoredFont(); });
    // Comes after the transformer is in place, as readStoredFont returns at once without one.
    readStoredFont();
}

void OGFontWell::unbindFromUserDefaults()
{
    m_valueObservation.reset();
    m_sizeObservation.reset();
    // An update still waiting from the old binding would otherwise put the user font over the one
    // for the new key.
    m_userFontUpdate.cancel();
    m_transformer.reset();
}

void OGFontWell::readStoredFont()
{
    // The flag marks the well's own write, whose notification would only bring back the font it
    // has just stored.
    if (m_writingUserDefaults || !m_transformer)
        return;
    const QVariant stored = ui::KeyValue::value(ui::KeyValue::fromObject(&ui::UserDefaultsController::shared()),
                                                QString(QStringLiteral("values.") + m_fontUserDefaultsKey));
    const QVariant font = m_transformer->transformedValue(stored);
    // When no font can be made, the well keeps the one it shows.
    if (font.typeId() == QMetaType::QFont)
        setTargetFont(font.value<QFont>());
}

void OGFontWell::writeUserDefaults()
{
    if (m_fontUserDefaultsKey.isEmpty())
        return;
    // Covers notifications that arrive during the write. The deferred update for the user font
    // runs later, outside the flag, and reads both keys afresh.
    m_writingUserDefaults = true;
    if (m_fontUserDefaultsKey == UserFontDefaultsKey) {
        setUserFont(m_targetFont);
    } else {
        const QVariant stored =
            OGFontFromFontDescriptorDataValueTransformer().reverseTransformedValue(QVariant(m_targetFont));
        UserDefaults::standardUserDefaults().setObject(m_fontUserDefaultsKey, stored);
    }
    m_writingUserDefaults = false;
}

// The path for the user's choices; setTargetFont alone stores nothing. The font is set and written
// before the signal, so receivers find both up to date.
void OGFontWell::changeFont(const QFont& font)
{
    setTargetFont(font);
    writeUserDefaults();
    emit actionTriggered();
}

void OGFontWell::chooseFont()
{
    becomeFontPanelTarget(true);
}

bool OGFontWell::isFirstResponder() const
{
    // The window keeps its focus widget while another window is in front.
    return window()->focusWidget() == this;
}

void OGFontWell::becomeFontPanelTarget(bool open)
{
    // Focus is taken on purpose here and nowhere else: Tab passes the well by.
    setFocus(Qt::OtherFocusReason);
    // The target must be set before syncFontPanel, which returns unless this well is the target.
    targetSlot() = this;
    // Made before the synchronisation so that a new dialog opens with this well's font. With
    // `open` false no dialog is created or shown; an existing one is merely aimed here.
    QFontDialog* dialog = open ? sharedFontDialog() : nullptr;
    syncFontPanel();
    if (dialog) {
        dialog->show();
        dialog->raise();
    }
}

void OGFontWell::syncFontPanel()
{
    // While the user works in the dialog, the well's window is not active, so a font just chosen
    // there is not pushed back into it.
    if (targetSlot() != this || !isActiveWindow() || !isFirstResponder() || !dialogSlot())
        return;
    // setCurrentFont emits its change signal before returning, so the flag need only surround this
    // call.
    synchronisingDialog = true;
    dialogSlot()->setCurrentFont(m_targetFont);
    synchronisingDialog = false;
}

// Computes the text and the largest fitting font once and keeps them until the font or the size of
// the well changes. The reference stays valid only until then.
const OGFontWell::Display& OGFontWell::display() const
{
    if (m_display)
        return *m_display;
    Display shown;
    const QFont& font = m_targetFont;
    // The size is rounded for display: a serif font of 11.7 points reads "Serif — 12".
    shown.text =
        QStringLiteral("%1 %2 %3").arg(font.family(), QChar(0x2014), QString::number(font.pointSizeF(), 'f', 0));
    const qreal room = height() - 2 * Inset;
    // Caps the starting size so that huge fonts need few steps: a well 24 high has room for 20, so
    // a font of 200 points starts at 35.
    qreal size = std::min(font.pointSizeF(), room + 15);
    shown.font = font;
    shown.font.setPointSizeF(size);
    if (size >= SmallestShownSize && cellHeight(shown.font) > room) {
        // Shrinks a point at a time until the line fits or the size falls below 9. A font smaller
        // than that from the start skips this and goes straight to the label font.
        do {
            size -= 1;
            shown.font.setPointSizeF(size);
        } while (size >= SmallestShownSize && cellHeight(shown.font) > room);
    }
    if (size < SmallestShownSize)
        shown.font = QApplication::font("QLabel");
    m_display = shown;
    return *m_display;
}

QString OGFontWell::displayText() const
{
    return display().text;
}

QFont OGFontWell::displayFont() const
{
    return display().font;
}

void OGFontWell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionFrame bezel;
    bezel.initFrom(this);
    bezel.rect = rect();
    bezel.lineWidth = 1;
    // The style must not draw its own focus frame, because the ring is painted by hand below.
    bezel.state.setFlag(QStyle::State_HasFocus, false);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &bezel, &painter, this);
    // The ring needs both tests, so a focused well in a background window shows none.
    if (isActiveWindow() && hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(Inset, Inset, -Inset, -Inset));
    }
    DisplayCell cell;
    cell.setFont(display().font);
    cell.draw(&painter, rect().adjusted(Inset, Inset, -Inset, -Inset), display().text, this);
}

void OGFontWell::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Only a left double-click arms the flag. The first click's release comes before this event
    // and finds it unset.
    m_doubleClickPending = event->button() == Qt::LeftButton;
}

void OGFontWell::mouseReleaseEvent(QMouseEvent* event)
{
    // The dialog opens when the second click ends; single clicks do nothing.
    if (m_doubleClickPending && event->button() == Qt::LeftButton) {
        m_doubleClickPending = false;
        chooseFont();
    }
}

void OGFontWell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The fitted size depends on the height, so it must be worked out again.
    m_display.reset();
}

void OGFontWell::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Back in its window, the focused well aims the dialog at itself again.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && isFirstResponder()) {
        update();
        // Passing false re-aims an existing dialog without opening one merely because the window
        // came to the front.
        becomeFontPanelTarget(false);
    }
}

void OGFontWell::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The focus ring depends on the focus, so gaining it, like losing it below, needs a repaint.
    update();
}

void OGFontWell::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}
