/*
 * Stacks rows supplied by a data source from top to bottom at full width, and can paint stripes
 * behind and below them. A new data source or a changed row size sets m_needsReload or
 * m_needsLayout and posts a layout request; performPendingWork then runs loadSubviews and
 * layoutSubviews, and methods that need current rows call it first. Inside a scroll area the stack
 * watches the viewport and keeps itself at least as tall. Rows are to come and go through the data
 * source: childEvent refuses other changes, while m_reloadInProgress marks the stack's own.
 */
#include "appkit/views/OGStackView.h"

#include "appkit/views/OGStackViewDataSource.h"
#include "foundation/OGAssertionHandler.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/OGException.h"
#include "platform/ui/UiLogging.h"

#include <QApplication>
#include <QChildEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

OGStackView::OGStackView(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // A parent given to the constructor is already set here, and its change event cannot reach
    // this class's event().
    observeSuperview();
}

OGStackView::~OGStackView()
{
    // Rows still shown go with the stack; the guard has nothing to say about that.
    m_reloadInProgress = true;
}

void OGStackView::setDataSource(OGStackViewDataSource* dataSource)
{
    m_dataSource = dataSource;
    // The rows are fetched later, so the caller can finish its setup first. With a null source the
    // present rows stay and the reload remains due.
    m_needsReload = true;
    scheduleWork();
    update();
}

void OGStackView::setUsesAlternatingRowBackgroundColors(bool uses)
{
    m_useAlternatingRowColors = uses;
    update();
}

void OGStackView::setDefaultRowHeight(double height)
{
    m_defaultRowHeight = height;
    update();
}

void OGStackView::reloadSubviews()
{
    loadSubviews();
    layoutSubviews();
    update();
}

void OGStackView::subviewSizeChanged()
{
    m_needsLayout = true;
    scheduleWork();
    update();
}

void OGStackView::setLayoutEnabled(bool enabled, bool display)
{
    // While layout is off, a layout that is due stays due. Enabling lays nothing out itself; the
    // pending work does so at its next run, which the repaint asked for by display also brings.
    m_layoutDisabled = !enabled;
    if (display)
        update();
}

QList<QWidget*> OGStackView::rows()
{
    performPendingWork();
    return m_rows;
}

void OGStackView::scheduleWork()
{
    // Qt folds repeated layout requests into one, so a burst of changes
    // reloads and lays out once on the next pass of the event loop.
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void OGStackView::performPendingWork()
{
    if (m_needsReload)
        loadSubviews();
    if (m_needsLayout)
        layoutSubviews();
}

bool OGStackView::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest)
        performPendingWork();
    else if (event->type() == QEvent::ParentChange)
        observeSuperview();
    return QWidget::event(event);
}

void OGStackView::loadSubviews()
{
    if (!m_dataSource)
        return;
    // Cleared up front because adjustHeight below calls performPendingWork, which would otherwise
    // start the reload again. If the data source fails, the flag stays clear and the old rows
    // remain.
    m_needsReload = false;
    m_needsLayout = true;
    m_reloadInProgress = true;
    try {
        const int count = m_dataSource->numberOfViewsInStackView(this);
        QList<QWidget*> rows;
        rows.reserve(std::max(count, 0));
        for (int index = 0; index < count; ++index) {
            QWidget* row = m_dataSource->stackView(this, index);
            if (!row)
                throw OGException(OGException::InternalInconsistencyException,
                                  QStringLiteral("OGStackView dataSource returned nil view."));
            rows << row;
        }
        // The new list is complete before any old row goes, and a row present in both keeps its
        // parent. Dropped rows are detached but not deleted here.
        for (qsizetype index = m_rows.size() - 1; index >= 0; --index) {
            QWidget* old = m_rows[index];
            if (!rows.contains(old)) {
                old->hide();
                old->setParent(nullptr);
            }
        }
        for (QWidget* row : std::as_const(rows)) {
            if (row->parentWidget() != this)
                row->setParent(this);
            row->show();
        }
        m_rows = rows;
        adjustHeight();
    } catch (const std::exception& exception) {
        const auto* raised = dynamic_cast<const OGException*>(&exception);
        qCWarning(lcUi).noquote() << "Exception ignored during -[OGStackView _loadSubviews]:"
                                  << (raised ? raised->reason() : QString::fromUtf8(exception.what()));
    }
    m_reloadInProgress = false;
}

// The setGeometry call in layoutSubviews also marks a row as sized, so the preferred height counts
// until the first layout; after that a row changes height when something resizes it. A size hint
// without a height is -1 and becomes 0.
int OGStackView::rowHeight(const QWidget* row)
{
    // A row that was given a size keeps it; a new one starts at its preferred height.
    if (row->testAttribute(Qt::WA_Resized))
        return row->height();
    return std::max(0, row->sizeHint().height());
}

void OGStackView::layoutSubviews()
{
    if (m_layoutDisabled)
        return;
    m_needsLayout = false;
    int y = 0;
    for (QWidget* row : std::as_const(m_rows)) {
        const int height = rowHeight(row);
        // Rows of 20, 30 and 10 land at 0, 20 and 50, each as wide as the stack.
        row->setGeometry(0, y, width(), height);
        y += height;
    }
    NotificationCenter::defaultCenter().post(DidLayoutSubviewsNotification, this);
}

QAbstractScrollArea* OGStackView::enclosingScrollArea() const
{
    // A scroll area's content sits in its viewport, so the area is the grandparent; the check on
    // viewport() rejects other children of the area.
    QWidget* superview = parentWidget();
    auto* area = superview ? qobject_cast<QAbstractScrollArea*>(superview->parentWidget()) : nullptr;
    return area && area->viewport() == superview ? area : nullptr;
}

void OGStackView::adjustHeight()
{
    performPendingWork();
    QAbstractScrollArea* area = enclosingScrollArea();
    if (!area)
        return;
    int total = 0;
    for (const QWidget* row : std::as_const(m_rows))
        total += rowHeight(row);
    const QSize visible = area->viewport()->size();
    // Rows totalling 60 in a viewport 200 high give a height of 200, so the stripes can fill it; a
    // total of 500 gives 500 and something to scroll. A changed size lays the rows out again
    // through resizeEvent.
    resize(visible.width(), std::max(total, visible.height()));
}

void OGStackView::observeSuperview()
{
    if (m_observedSuperview == parentWidget())
        return;
    if (m_observedSuperview)
        m_observedSuperview->removeEventFilter(this);
    m_observedSuperview = parentWidget();
    if (!m_observedSuperview)
        return;
    m_observedSuperview->installEventFilter(this);
    // The stack sizes itself to the visible area; the scroll area must not.
    if (auto* area = qobject_cast<QScrollArea*>(enclosingScrollArea()))
        area->setWidgetResizable(false);
    adjustHeight();
}

bool OGStackView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_observedSuperview && event->type() == QEvent::Resize)
        adjustHeight();
    return QWidget::eventFilter(watched, event);
}

void OGStackView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Run even when no layout is due, because row widths follow the stack's width.
    layoutSubviews();
}

QColor OGStackView::backgroundColorForSubviewAtIndex(int index) const
{
    return palette().color(index % 2 == 0 ? QPalette::Base : QPalette::AlternateBase);
}

void OGStackView::paintEvent(QPaintEvent*)
{
    performPendingWork();
    if (!m_useAlternatingRowColors)
        return;
    QPainter painter(this);
    int index = 0;
    int y = 0;
    for (const QWidget* row : std::as_const(m_rows)) {
        painter.fillRect(row->geometry(), backgroundColorForSubviewAtIndex(index++));
        y = row->geometry().y() + row->height();
    }
    // The stripes go on below the rows in rows like the last one. A last row
    // of no height would never reach the bottom, so such a row (like no row
    // at all) continues in rows of the default height.
    int stripe = m_rows.isEmpty() ? 0 : m_rows.last()->height();
    // A default below 1 would turn into a step of 0, and the loop under it would never end, so
    // StandardRowHeight takes its place.
    if (stripe <= 0)
        stripe = m_defaultRowHeight >= 1 ? int(m_defaultRowHeight) : int(StandardRowHeight);
    for (; y < height(); y += stripe)
        painter.fillRect(QRect(0, y, width(), stripe), backgroundColorForSubviewAtIndex(index++));
}

void OGStackView::keyPressEvent(QKeyEvent* event)
{
    QAbstractScrollArea* area = enclosingScrollArea();
    QScrollBar* bar = area ? area->verticalScrollBar() : nullptr;
    if (!bar)
        return QWidget::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_PageUp:
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_PageDown:
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_Home:
        bar->setValue(bar->minimum());
        break;
    case Qt::Key_End:
        bar->setValue(bar->maximum());
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
}

int OGStackView::totalSubviewHeight()
{
    performPendingWork();
    if (m_rows.isEmpty())
        return 0;
    const QWidget* last = m_rows.last();
    // After a layout the rows lie without gaps from 0, so the end of the last one is the height of
    // them all.
    return last->y() + last->height();
}

void OGStackView::scrollSubviewAtIndexToVisible(int index)
{
    performPendingWork();
    if (index < 0 || index >= m_rows.size())
        return;
    if (auto* area = qobject_cast<QScrollArea*>(enclosingScrollArea()))
        area->ensureWidgetVisible(m_rows[index], 0, 0);
}

OGStackView* OGStackView::enclosingStackView(const QWidget* widget)
{
    for (QWidget* ancestor = widget ? widget->parentWidget() : nullptr; ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* stack = qobject_cast<OGStackView*>(ancestor))
            return stack;
    }
    return nullptr;
}

void OGStackView::refuse(const QString& reason)
{
    // The assertion handler decides what else happens (an alert, say); it
    // raises when there is none, and nothing may unwind through Qt's event
    // delivery. The refusal is logged either way.
    const OGAssertionHandler* handler = OGAssertionHandler::currentHandler();
    // Tells whether the handler does the logging, so that the refusal is not logged a second time
    // below.
    const bool handlerLogs = handler
                             && (handler->handlerAction() == OGAssertionHandler::Log
                                 || handler->handlerAction() == OGAssertionHandler::LogAndAlert);
    try {
        OGAssert(false, reason);
    } catch (const OGException&) {
    }
    if (!handlerLogs)
        qCWarning(lcUi).noquote() << "Assertion Failed:" << reason;
}

void OGStackView::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    // The stack's own parent changes in loadSubviews pass, as do children that are not widgets.
    if (m_reloadInProgress || !event->child()->isWidgetType())
        return;
    auto* child = static_cast<QWidget*>(event->child());
    if (event->added()) {
        refuse(QStringLiteral("Do not add views directly to a OGStackView -- use the dataSource"));
        // A refused view stays a child but is hidden and gets no place among the rows.
        child->hide();
    } else if (event->removed() && m_rows.contains(child)) {
        refuse(QStringLiteral("Do not remove views directly from a OGStackView -- use the dataSource"));
        // The row may be on its way to being deleted, so its pointer must not stay in the list for
        // a later layout.
        m_rows.removeAll(child);
        m_needsLayout = true;
        scheduleWork();
        update();
    }
}
