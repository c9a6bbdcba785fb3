/*
 * Runs a line edit that reports to its surrounding shadow container and takes over its own drawing
 * while it is edited and empty. Focus in sets m_editing and tells the container; a focus loss that
 * ends the edit goes through endEditing(), which reports it. Text changes report a new content
 * size and repaint, since they can switch between the two ways of drawing. The container is looked
 * up at each report, so the field also works without one.
 */
#include "appkit/controls/OGShadowTextField.h"

#include "appkit/extensions/LineEditExtensions.h"
#include "appkit/views/OGShadowContainerView.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

// Where a line edit starts its text inside its contents.
constexpr qreal TextOffset = 2;

void registerShadowClassOnce()
{
    // The static's initializer runs once per process, so the first field built registers the class
    // and later ones skip it.
    static const bool registered = [] {
        OGShadowContainerView::registerShadowViewClass(OGShadowTextField::staticMetaObject);
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

OGShadowTextField::OGShadowTextField(QWidget* parent) : QLineEdit(parent)
{
    registerShadowClassOnce();
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // The container's field is the background.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (OGShadowContainerView* container = enclosingShadowContainerView(this))
            container->subviewDidChangeContentSizeForShadow(this);
        update();
    });
}

void OGShadowTextField::setDrawsPlaceholderForEmptyEditor(bool draws)
{
    if (draws == m_drawsPlaceholderForEmptyEditor)
        return;
    m_drawsPlaceholderForEmptyEditor = draws;
    update();
}

bool OGShadowTextField::shouldDrawInsertionPoint() const
{
    // Leaves m_editing out; isDrawingEditingPlaceholder() adds that condition. With the option on
    // and a placeholder set, empty text gives false and one typed character gives true.
    return !(m_drawsPlaceholderForEmptyEditor && hasPlaceholder() && text().isEmpty());
}

bool OGShadowTextField::isDrawingEditingPlaceholder() const
{
    return m_editing && !shouldDrawInsertionPoint();
}

QSizeF OGShadowTextField::contentSizeForShadow() const
{
    if (text().isEmpty() && m_drawsPlaceholderForEmptyEditor && hasPlaceholder()) {
        // The text offset counts on both sides: an advance of 40 gives 40 + 2 * 2 = 44.
        const QFontMetricsF metrics(font());
        return QSizeF(metrics.horizontalAdvance(placeholderText()) + 2 * TextOffset, metrics.height());
    }
    // The leading :: is needed, as the member of the same name hides the free function.
    return ::contentSizeForShadow(*this);
}

void OGShadowTextField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // Set before the container is told, so isEditing() is already true during that call.
    m_editing = true;
    if (OGShadowContainerView* container = enclosingShadowContainerView(this))
        container->subviewDidBecomeFirstResponder(this);
}

void OGShadowTextField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // The window going to the back, or a menu opening, leaves the edit open.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        endEditing();
}

void OGShadowTextField::endEditing()
{
    // Reports the end once per edit; a second call finds the flag down and returns.
    if (!m_editing)
        return;
    m_editing = false;
    update();
    if (OGShadowContainerView* container = enclosingShadowContainerView(this))
        container->subviewDidResignFirstResponder(this);
}

void OGShadowTextField::keyPressEvent(QKeyEvent* event)
{
    // The line edit handles Return first, so its signals go out before the focus or the selection
    // changes. clearFocus() then leads to focusOutEvent(), which ends the edit.
    QLineEdit::keyPressEvent(event);
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return;
    if (m_resignsFirstResponderWhenEditingEnds)
        clearFocus();
    else
        selectAll();
}

QRectF OGShadowTextField::editingPlaceholderRect() const
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents =
        style()->subElementRect(QStyle::SE_LineEditContents, &option, this).marginsRemoved(textMargins());
    const QFontMetricsF metrics(font());
    // Contents 100 wide leave 98 after the offset: an advance of 60 stays 60, one of 150 is cut to
    // 98. Contents narrower than the offset give a negative width, which the max() below turns
    // into 0.
    const qreal width = std::min(metrics.horizontalAdvance(placeholderText()), contents.width() - TextOffset);
    const qreal top = contents.top() + (contents.height() - metrics.height()) / 2;
    return QRectF(contents.left() + TextOffset, top, std::max<qreal>(0, width), metrics.height());
}

void OGShadowTextField::paintEvent(QPaintEvent* event)
{
    if (!isDrawingEditingPlaceholder()) {
        QLineEdit::paintEvent(event);
        return;
    }
    // Empty and edited: only the placeholder, and no caret, which the line
    // edit's own drawing would add.
    QPainter painter(this);
    const QRectF where = editingPlaceholderRect();
    const QString shown = QFontMetricsF(font()).elidedText(placeholderText(), Qt::ElideRight, where.width());
    painter.fillRect(where, palette().color(QPalette::Active, QPalette::Highlight));
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    painter.drawText(where, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}
