/*
 * Turns the rich text view into a form field by changing its focus, key, drop and painting
 * behaviour. A value binding goes through bind, which leaves the editing to the text view but also
 * observes the value here, so that a selection marker can be drawn as placeholder text. Two
 * surfaces are painted separately: event() draws frame and focus ring on the area itself,
 * paintEvent draws text or placeholder on the viewport. A change of focus therefore has to update
 * both.
 */
#include "appkit/text/OGTextArea.h"

#include "appkit/extensions/ColorExtensions.h"
#include "appkit/extensions/FontExtensions.h"

#include <QAbstractTextDocumentLayout>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionFrame>

namespace {

// Room around the text for the frame and the focus ring.
constexpr int FrameMargin = 2;

// The names whose value can be a marker that the area draws itself; other bindings go straight to
// ui::bind.
const QStringList& trackedBindingNames()
{
    static const QStringList names{QStringLiteral("value"), QStringLiteral("attributedString"), QStringLiteral("data")};
    return names;
}

} // namespace

OGTextArea::OGTextArea(QWidget* parent) : OGTextView(parent)
{
    // A field: Tab moves on rather than inserting a tab.
    setTabChangesFocus(true);
    setFont(systemFontForControlSize(ControlSize::Small));
    document()->setDocumentMargin(1);
    // The frame of QFrame is switched off and the viewport drawn in by FrameMargin on each side;
    // drawFrame paints in the strip this leaves free.
    setFrameStyle(QFrame::NoFrame);
    setViewportMargins(FrameMargin, FrameMargin, FrameMargin, FrameMargin);
    // A field checks nothing as the user types and replaces nothing.
    for (const QString& key :
         {QStringLiteral("continuousSpellCheckingEnabled"), QStringLiteral("grammarCheckingEnabled"),
          QStringLiteral("automaticSpellingCorrectionEnabled"), QStringLiteral("automaticQuoteSubstitutionEnabled"),
          QStringLiteral("automaticDashSubstitutionEnabled"), QStringLiteral("automaticDataDetectionEnabled"),
          QStringLiteral("automaticTextReplacementEnabled")})
        if (hasOption(key))
            setOption(key, false);
}

OGTextArea::~OGTextArea() = default;

bool OGTextArea::isTrackedBinding(const QString& name)
{
    return trackedBindingNames().contains(name);
}

ui::Binding* OGTextArea::bind(const QString& name, QObject* observed, const QString& keyPath,
                              const ui::BindingOptions& options)
{
    if (!isTrackedBinding(name))
        return ui::bind(this, name, observed, keyPath, options);
    // The text view shows no marker text: the area draws it, and only while
    // it is not being edited.
    ui::BindingOptions passed = options;
    // Emptied only in the copy handed to the view. track gets the caller's options, from which
    // placeholderString takes its texts.
    passed.multipleValuesPlaceholder = QVariant();
    passed.noSelectionPlaceholder = QVariant();
    passed.notApplicablePlaceholder = QVariant();
    ui::Binding* binding = ui::bind(this, name, observed, keyPath, passed);
    track(name, observed, keyPath, options);
    return binding;
}

void OGTextArea::unbind(const QString& name)
{
    ui::unbind(this, name);
    // Unbinding a name other than the tracked one leaves the placeholder and its observation as
    // they are.
    if (name == m_valueBindingName)
        untrack();
}

void OGTextArea::track(const QString& name, QObject* observed, const QString& keyPath,
                       const ui::BindingOptions& options)
{
    // One value binding is followed at a time: tracking "data" after "value" drops the observation
    // of "value" first.
    untrack();
    m_valueBindingName = name;
    m_observedObject = observed;
    m_observedKeyPath = keyPath;
    m_bindingOptions = options;
    // Read once here, so that a marker already present shows at once and not only after the first
    // change.
    m_observedValue = ui::KeyValue::value(observed, keyPath);
    m_observedValueIsPlaceholder = ui::isMarker(m_observedValue);
    viewport()->update();
    m_observation =
        ui::KeyValue::observe(ui::KeyValue::fromObject(observed), keyPath, [this] { observedValueChanged(); });
}

void OGTextArea::untrack()
{
    // The observation goes first, so no notice arrives while the fields it relies on are being
    // cleared.
    m_observation.reset();
    m_valueBindingName.clear();
    m_observedObject = nullptr;
    m_observedKeyPath.clear();
    m_observedValue = QVariant();
    if (m_observedValueIsPlaceholder) {
        m_observedValueIsPlaceholder = false;
        viewport()->update();
    }
}

void OGTextArea::observedValueChanged()
{
    // The observed object is held weakly and may be gone when a notice comes; the last known state
    // then stays.
    if (!m_observedObject)
        return;
    m_observedValue = ui::KeyValue::value(m_observedObject.data(), m_observedKeyPath);
    const bool placeholder = ui::isMarker(m_observedValue);
    // Only a change between value and marker changes what is drawn here.
    if (placeholder != m_observedValueIsPlaceholder) {
        m_observedValueIsPlaceholder = placeholder;
        viewport()->update();
    } else if (placeholder) {
        // One marker may have given way to another, for example no selection to several values,
        // and their texts differ.
        viewport()->update();
    }
}

// A default-made BindingOptions supplies the texts, so they are kept in one place. The binding's
// name plays no part in the choice.
QString OGTextArea::defaultPlaceholderForMarker(ui::Marker marker, const QString&)
{
    const ui::BindingOptions defaults;
    switch (marker) {
    case ui::Marker::MultipleValues:
        return defaults.multipleValuesPlaceholder.toString();
    case ui::Marker::NoSelection:
        return defaults.noSelectionPlaceholder.toString();
    case ui::Marker::NotApplicable:
        return defaults.notApplicablePlaceholder.toString();
    }
    return {};
}

QString OGTextArea::placeholderString() const
{
    if (!m_observedValueIsPlaceholder)
        return {};
    // Valid only because the check above made sure that the stored value is a marker.
    const auto marker = m_observedValue.value<ui::Marker>();
    QVariant given;
    switch (marker) {
    case ui::Marker::MultipleValues:
        given = m_bindingOptions.multipleValuesPlaceholder;
        break;
    case ui::Marker::NoSelection:
        given = m_bindingOptions.noSelectionPlaceholder;
        break;
    case ui::Marker::NotApplicable:
        given = m_bindingOptions.notApplicablePlaceholder;
        break;
    }
    // An option that was given but holds an empty, non-null text counts as given: the marker then
    // draws as blank and not with the default text.
    if (given.isValid() && !given.isNull())
        return given.toString();
    return defaultPlaceholderForMarker(marker, m_valueBindingName);
}

bool OGTextArea::isDrawingPlaceholder() const
{
    // Depends on the focus as well as on the value, which is why focusInEvent and focusOutEvent
    // repaint the viewport.
    return m_observedValueIsPlaceholder && !hasFocus();
}

void OGTextArea::setString(const QString& text)
{
    OGTextView::setString(text);
    collapseToStart();
}

// Setting the cursor may scroll the view to it, so the scroll bar is put to the top last.
void OGTextArea::collapseToStart()
{
    QTextCursor cursor = textCursor();
    cursor.setPosition(0);
    setTextCursor(cursor);
    verticalScrollBar()->setValue(0);
}

void OGTextArea::setBorderType(BorderType type)
{
    if (type == m_borderType)
        return;
    m_borderType = type;
    // The frame lies on the area, not on the viewport, so the area's own update is enough.
    update();
}

bool OGTextArea::drawsFocusRing() const
{
    return !isReadOnly() && hasFocus() && isActiveWindow();
}

bool OGTextArea::event(QEvent* event)
{
    // The text view handles the event first, so that on a paint event the frame goes on top of
    // what it drew.
    const bool handled = OGTextView::event(event);
    // The area's own paint event (not the viewport's) draws the frame in the margins.
    if (event->type() == QEvent::Paint) {
        QPainter painter(this);
        drawFrame(painter);
    }
    return handled;
}

void OGTextArea::drawFrame(QPainter& painter)
{
    const QRect bounds = rect();
    if (m_borderType == BorderType::Line) {
        painter.setPen(QPen(darkGrayBorderColor(), 1));
        painter.setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel past the rectangle's width and height: for an area
        // of 100 by 40 the rectangle is 99 by 39, and the line falls on the outermost pixels.
        painter.drawRect(bounds.adjusted(0, 0, -1, -1));
    } else if (m_borderType == BorderType::Bezel) {
        QStyleOptionFrame bezel;
        bezel.initFrom(this);
        bezel.rect = bounds;
        bezel.lineWidth = 1;
        // The style must not show the focus in the bezel, since the ring below does.
        bezel.state.setFlag(QStyle::State_HasFocus, false);
        bezel.state.setFlag(QStyle::State_ReadOnly, isReadOnly());
        style()->drawPrimitive(QStyle::PE_FrameLineEdit, &bezel, &painter, this);
    }
    if (drawsFocusRing()) {
        QColor ring = palette().color(QPalette::Active, QPalette::Highlight);
        painter.setPen(QPen(ring, FrameMargin));
        painter.setBrush(Qt::NoBrush);
        // The pen is two wide and centred on its path. Set in by 1, it covers 0 to 2 from each
        // edge, which is exactly FrameMargin, so the ring does not reach into the text.
        painter.drawRect(QRectF(bounds).adjusted(1, 1, -1, -1));
    }
}

void OGTextArea::paintEvent(QPaintEvent* event)
{
    if (!isDrawingPlaceholder()) {
        OGTextView::paintEvent(event);
        return;
    }
    // The marker's text in place of the value, as a field shows its placeholder.
    QPainter painter(viewport());
    const QRect bounds = viewport()->rect();
    painter.fillRect(bounds, palette().brush(QPalette::Base));
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    // Follows the document's margin so that the placeholder starts near where the text would; with
    // a margin of 1 it begins 1 from the left and 2 from the top.
    const int margin = int(document()->documentMargin());
    painter.drawText(bounds.adjusted(margin, 1 + margin, -margin, -1 - margin),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, placeholderString());
}

// Key_Enter is the keypad's key and comes with the keypad modifier, which is masked out here. With
// Shift, Ctrl or Alt held it goes on to the text view like other keys.
void OGTextArea::keyPressEvent(QKeyEvent* event)
{
    // Return makes a new line, as in any text view; Enter ends the edit.
    if (event->key() == Qt::Key_Enter && !(event->modifiers() & ~Qt::KeypadModifier)) {
        insertNewlineFromEnter();
        event->accept();
        return;
    }
    OGTextView::keyPressEvent(event);
}

void OGTextArea::insertNewlineFromEnter()
{
    // Searches the whole window, nested widgets included, and clicks the first default button that
    // is both visible and enabled. A disabled default button does not count, and the edit is
    // committed instead.
    const QList<QPushButton*> buttons = window()->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        if (button->isDefault() && button->isEnabled() && button->isVisible()) {
            button->click();
            return;
        }
    }
    // Leaving and coming back commits what was typed through the bindings.
    window()->setFocus(Qt::OtherFocusReason);
    // Taking the focus back does not select by itself, since the reason is not a Tab; hence the
    // selectAll below.
    setFocus(Qt::OtherFocusReason);
    selectAll();
}

void OGTextArea::focusInEvent(QFocusEvent* event)
{
    OGTextView::focusInEvent(event);
    // The area repaints for the focus ring, the viewport for the placeholder, which gives way to
    // the text now.
    update();
    viewport()->update();
    // Tabbing in takes the whole text, as a field does; a click does not.
    if (isActiveWindow() && (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)) {
        selectAll();
        verticalScrollBar()->setValue(0);
    }
}

void OGTextArea::focusOutEvent(QFocusEvent* event)
{
    OGTextView::focusOutEvent(event);
    update();
    viewport()->update();
    // Switching to another window or opening a menu is no end of the edit, so caret, selection and
    // scroll position stay for the return.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        collapseToStart();
}

void OGTextArea::changeEvent(QEvent* event)
{
    OGTextView::changeEvent(event);
    // Both an active window and an editable state are conditions of the focus ring, and the bezel
    // shows the read-only state too.
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::ReadOnlyChange)
        update();
}

// Drops land only in the area being edited.
void OGTextArea::dragEnterEvent(QDragEnterEvent* event)
{
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    OGTextView::dragEnterEvent(event);
}

void OGTextArea::dragMoveEvent(QDragMoveEvent* event)
{
    // Checked again at each step, since the focus can move away while a drag is over the area.
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    OGTextView::dragMoveEvent(event);
}

void OGTextArea::dropEvent(QDropEvent* event)
{
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    OGTextView::dropEvent(event);
}
