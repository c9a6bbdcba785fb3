#include "editors/OGFormEditViewController.h"

#include "editors/OGCommentsTextView.h"
#include "editors/OGFlippedDocumentView.h"

#include "platform/ui/ObjectController.h"
#include "platform/ui/Strings.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

namespace {

// What the comments field adds to its text's height: its frame.
constexpr qreal CommentsFrameAllowance = 5;
// Room kept around a field scrolled into view, and what a field taller than
// the view gives up so that the room stays.
constexpr int FocusScrollMargin = 10;
constexpr int FocusScrollCut = 20;
// The form's width before anyone resizes it.
constexpr int DefaultFormWidth = 460;

// Keeping the focused field in view is the form's job, with its own margin:
// the scroll area's habit of doing it on Tab with a margin of 50 is left out.
class FormScrollView : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;

protected:
    bool focusNextPrevChild(bool next) override { return QAbstractScrollArea::focusNextPrevChild(next); }
};

} // namespace

OGFormEditViewController::OGFormEditViewController(const QVariantMap& configuration, ui::ObjectController* controller,
                                                   QObject* parent)
    : OGEditViewController(configuration, parent), m_tileLater(this, [this] { tileContentView(); })
{
    if (!controller)
        controller = new ui::ObjectController(this);
    controller->setParent(this);
    if (ui::ObjectController* previous = objectController(); previous && previous != controller)
        unregisterObjectController(previous);
    setObjectController(controller);
    registerObjectController(controller);
}

OGFormEditViewController::~OGFormEditViewController()
{
    m_commentsObservation.reset();
    m_tileLater.cancel();
}

QString OGFormEditViewController::localized(const char* key)
{
    return ui::localizedString(QString::fromUtf8(key), StringsTable);
}

ui::Binding* OGFormEditViewController::bindToSelection(QWidget* widget, const QString& name, const QString& key,
                                                       const ui::BindingOptions& options)
{
    return ui::bind(widget, name, objectController(), QStringLiteral("selection.") + key, options);
}

QLineEdit* OGFormEditViewController::addTextField(QFormLayout* form, const char* label, const QString& key,
                                                  const ui::BindingOptions& options)
{
    auto* field = new QLineEdit;
    field->setObjectName(key + QStringLiteral("Field"));
    form->addRow(localized(label), field);
    bindToSelection(field, QStringLiteral("value"), key, options);
    return field;
}

QHBoxLayout* OGFormEditViewController::addCompoundRow(QFormLayout* form, const char* label)
{
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    form->addRow(localized(label), row);
    return line;
}

QPushButton* OGFormEditViewController::addRowButton(QHBoxLayout* row, const char* title, const QString& objectName)
{
    auto* button = new QPushButton(localized(title));
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
}

QWidget* OGFormEditViewController::loadView()
{
    auto* scroll = new FormScrollView;
    scroll->setObjectName(QStringLiteral("scrollView"));
    scroll->setWidgetResizable(true);
    auto* document = new OGFlippedDocumentView;
    document->setObjectName(QStringLiteral("documentView"));
    auto* content = new QWidget(document);
    content->setObjectName(QStringLiteral("contentView"));

    auto* column = new QVBoxLayout(content);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(form);
    column->addStretch(1);

    addFormFields(form);
    auto* comments = new OGCommentsTextView;
    comments->setFixedHeight(MinimumCommentsHeight);
    form->addRow(localized("Comments:"), comments);
    if (QWidget* label = form->labelForField(comments))
        label->setObjectName(QStringLiteral("commentsLabel"));
    bindToSelection(comments, QStringLiteral("value"), QStringLiteral("comments"));

    scroll->setWidget(document);
    m_scrollView = scroll;
    m_documentView = document;
    m_contentView = content;
    m_commentsTextField = comments;
    return scroll;
}

void OGFormEditViewController::viewDidLoad()
{
    // The form at its natural height, in a scroll view that shows all of it.
    const QSize natural = m_contentView->sizeHint();
    const int width = std::max(natural.width(), DefaultFormWidth);
    const int height = natural.height();
    m_contentView->setGeometry(0, 0, width, height);
    m_documentView->setMinimumWidth(m_contentView->minimumSizeHint().width());
    m_documentView->setFixedHeight(height);
    m_documentView->resize(width, height);
    const int frame = 2 * m_scrollView->frameWidth();
    m_scrollView->resize(width + frame, height + frame);

    OGEditViewController::viewDidLoad();

    connect(m_documentView, &OGFlippedDocumentView::frameChanged, this, [this] {
        m_contentView->setGeometry(QRect(QPoint(0, 0), m_documentView->size()));
        tileContentView();
    });
    connect(m_commentsTextField, &QPlainTextEdit::textChanged, this, &OGFormEditViewController::tileContentView);
    connect(m_commentsTextField, &OGCommentsTextView::layoutWidthChanged, this,
            &OGFormEditViewController::tileContentView);
    // Comments changed elsewhere reach the field through its binding; the
    // form follows once the field has its new text.
    m_commentsObservation = ui::KeyValue::observe(ui::KeyValue::fromObject(objectController()), u"selection.comments",
                                                  [this] { m_tileLater.schedule(); });

    watchFocusOf(m_contentView);
    for (QWidget* widget : m_contentView->findChildren<QWidget*>())
        watchFocusOf(widget);
    tileContentView();
}

void OGFormEditViewController::watchFocusOf(QWidget* widget)
{
    widget->installEventFilter(this);
}

void OGFormEditViewController::tileContentView()
{
    if (!m_commentsTextField || !m_documentView)
        return;
    // No comments at all take the smallest field, as an empty text does: an
    // item whose comments were never set must not stand 5 points taller.
    const qreal textHeight = m_commentsTextField->document()->isEmpty() ? 0 : m_commentsTextField->usedTextHeight();
    const int wanted = std::max(MinimumCommentsHeight, int(std::ceil(textHeight + CommentsFrameAllowance)));
    const int current = m_commentsTextField->minimumHeight();
    if (wanted == current)
        return;
    const int growth = wanted - current;
    m_commentsTextField->setFixedHeight(wanted);
    m_commentsTextField->update();
    // The form grows downwards: what lies above the comments stays put.
    m_documentView->setFixedHeight(m_documentView->minimumHeight() + growth);
    m_documentView->update();
}

QSizeF OGFormEditViewController::idealFrameSize() const
{
    if (!m_contentView)
        return OGEditViewController::idealFrameSize();
    QSizeF size = m_contentView->size();
    QWidget* pane = m_scrollView;
    const QScreen* screen = pane ? pane->screen() : nullptr;
    if (pane && screen && pane->height() > screen->availableGeometry().height())
        size.rwidth() += pane->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, pane);
    return size;
}

QWidget* OGFormEditViewController::initialFirstResponder() const
{
    if (!m_contentView)
        return nullptr;
    for (QWidget* widget : m_contentView->findChildren<QWidget*>())
        if (widget->focusPolicy() & Qt::TabFocus && widget->isVisibleTo(m_contentView) && widget->isEnabled())
            return widget;
    return nullptr;
}

bool OGFormEditViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn)
        if (auto* widget = qobject_cast<QWidget*>(watched))
            focusEntered(widget, static_cast<QFocusEvent*>(event)->reason());
    return OGEditViewController::eventFilter(watched, event);
}

void OGFormEditViewController::focusEntered(QWidget* widget, Qt::FocusReason reason)
{
    // The line edit inside a combo box or spin box stands for its control.
    QWidget* field = widget;
    if (QWidget* parent = widget->parentWidget();
        parent && (qobject_cast<QComboBox*>(parent) || qobject_cast<QAbstractSpinBox*>(parent)))
        field = parent;
    if (field == m_cachedFirstResponder)
        return;
    m_cachedFirstResponder = field;
    // A click chose what the user sees: nothing moves under the pointer.
    if (reason == Qt::MouseFocusReason || !m_documentView || !m_documentView->isAncestorOf(field))
        return;
    QRect bounds(field->mapTo(m_documentView, QPoint(0, 0)), field->size());
    const int visibleHeight = m_documentView->visibleRect().height();
    if (bounds.height() > visibleHeight)
        bounds.setHeight(visibleHeight - FocusScrollCut);
    bounds.adjust(-FocusScrollMargin, -FocusScrollMargin, FocusScrollMargin, FocusScrollMargin);
    m_documentView->scrollRectToVisible(bounds);
}
