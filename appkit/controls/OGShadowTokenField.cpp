/*
 * Adds shadow container reports and a caret-free placeholder to the token field by watching its
 * inner editor. The event filter turns the editor's focus changes into m_focused and the
 * container's begin and end calls. Typed text, tokens and placeholder settings all lead to
 * contentDidChange(), which updates the editor's placeholder and reports the new size. CaretStyle
 * asks the field back through shouldDrawInsertionPoint() whenever the editor queries its caret
 * width.
 */
#include "appkit/controls/OGShadowTokenField.h"

#include "appkit/views/OGShadowContainerView.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPointer>
#include <QProxyStyle>

namespace {

void registerShadowClassOnce()
{
    static const bool registered = [] {
        OGShadowContainerView::registerShadowViewClass(OGShadowTokenField::staticMetaObject);
        return true;
    }();
    Q_UNUSED(registered);
}

// The editor's style: no caret while the field asks for none. A line edit
// takes its caret width from its style, and has no other way to hide it
// while it keeps the focus.
class CaretStyle : public QProxyStyle
{
public:
    explicit CaretStyle(const OGShadowTokenField* field) : m_field(field) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_TextCursorWidth && m_field && !m_field->shouldDrawInsertionPoint())
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

private:
    // The style is a child of the field and is destroyed during the field's own destruction; the
    // guarded pointer reads null by then instead of dangling.
    QPointer<const OGShadowTokenField> m_field;
};

} // namespace

OGShadowTokenField::OGShadowTokenField(QWidget* parent) : OGTokenField(parent), m_editorStyle(new CaretStyle(this))
{
    registerShadowClassOnce();
    setFrameShape(QFrame::NoFrame);
    // The container's field is the background.
    setAutoFillBackground(false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    // setStyle() takes no ownership, so the field becomes the style's parent and deletes it.
    m_editorStyle->setParent(this);
    editor()->setStyle(m_editorStyle);
    editor()->installEventFilter(this);
    connect(editor(), &QLineEdit::textChanged, this, [this] { contentDidChange(); });
    // Emptiness depends on tokens and typed text alike, so both signals are followed.
    connect(this, &OGTokenField::objectValueChanged, this, [this] { contentDidChange(); });
    connect(this, &OGTokenField::activated, this, [this] {
        // Dropping the focus sends a FocusOut through eventFilter(), which ends the edit there.
        if (m_resignsFirstResponderWhenEditingEnds)
            editor()->clearFocus();
    });
}

OGShadowTokenField::~OGShadowTokenField()
{
    // Stops the watching before this class's part of the object goes away.
    editor()->removeEventFilter(this);
}

void OGShadowTokenField::setDrawsPlaceholderForEmptyEditor(bool draws)
{
    if (draws == m_drawsPlaceholderForEmptyEditor)
        return;
    m_drawsPlaceholderForEmptyEditor = draws;
    // A plain repaint would not do: the editor's own placeholder and the size reported to the
    // container depend on this setting too.
    contentDidChange();
}

void OGShadowTokenField::setPlaceholderText(const QString& text)
{
    m_placeholderText = text;
    contentDidChange();
}

bool OGShadowTokenField::isEmpty() const
{
    // Text typed but not yet made into a token already counts as content.
    return objectValue().isEmpty() && editor()->text().isEmpty();
}

bool OGShadowTokenField::shouldDrawInsertionPoint() const
{
    return !(m_drawsPlaceholderForEmptyEditor && !m_placeholderText.isEmpty() && isEmpty());
}

QSizeF OGShadowTokenField::contentSizeForShadow() const
{
    if (isEmpty() && m_drawsPlaceholderForEmptyEditor && !m_placeholderText.isEmpty()) {
        const QFontMetricsF metrics(font());
        const QPoint editorOrigin = editor()->geometry().topLeft();
        // An editor at x 6 and an advance of 50 give 6 + 50 + 4 = 60. QRect's bottom() is the last
        // row inside, so an editor at y 3 and 16 high has bottom 18, and the 1 makes the height
        // 19.
        return QSizeF(editorOrigin.x() + metrics.horizontalAdvance(m_placeholderText) + 4,
                      editor()->geometry().bottom() + 1);
    }
    return tokensAndTextSize();
}

void OGShadowTokenField::contentDidChange()
{
    // The editor shows the placeholder only while no token precedes it.
    const bool showsPlaceholder = m_drawsPlaceholderForEmptyEditor && objectValue().isEmpty();
    editor()->setPlaceholderText(showsPlaceholder ? m_placeholderText : QString());
    editor()->update();
    if (OGShadowContainerView* container = enclosingShadowContainerView(this))
        container->subviewDidChangeContentSizeForShadow(this);
}

bool OGShadowTokenField::eventFilter(QObject* watched, QEvent* event)
{
    // The filter runs before the editor handles the event, so m_focused is already up to date when
    // the editor reacts. Focus events are watched without being consumed; the base class decides
    // the result.
    if (watched == editor()) {
        if (event->type() == QEvent::FocusIn) {
            m_focused = true;
            if (OGShadowContainerView* container = enclosingShadowContainerView(this))
                container->subviewDidBecomeFirstResponder(this);
        } else if (event->type() == QEvent::FocusOut) {
            // The window going to the back, the completion list or a menu
            // opening leave the edit open.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                endFocus();
        }
    }
    return OGTokenField::eventFilter(watched, event);
}

void OGShadowTokenField::endFocus()
{
    // Keeps the end report to one per edit, however many focus losses arrive.
    if (!m_focused)
        return;
    m_focused = false;
    if (OGShadowContainerView* container = enclosingShadowContainerView(this))
        container->subviewDidResignFirstResponder(this);
}
