/*
 * Paints a sidebar's selection as gradient blocks beneath the rows when the user default for that
 * look is on, and otherwise leaves drawing to the base table. The constructor reads the default
 * and makes the table's own highlight transparent, so paintEvent() can fill the blocks first and
 * let the base class draw the cells over them. The colours depend on focus and window activation,
 * so changes of either repaint the viewport, as selection changes do.
 */
#include "appkit/tables/OGSourceListTableView.h"

#include "appkit/extensions/ColorExtensions.h"
#include "appkit/extensions/GradientExtensions.h"

#include "platform/core/UserDefaults.h"

#include <QApplication>
#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>

namespace {

const QString TigerStyleKey = QStringLiteral("OGUseTigerStyleSourceListHighlighting");
const QString ContinuousGradientKey = QStringLiteral("OGSourceListUseContinuousSelectionGradient");

// The cached answer shared by all tables; empty means the default has not been read since the
// start or the last reset.
std::optional<bool>& continuousGradient()
{
    static std::optional<bool> value;
    return value;
}

} // namespace

OGSourceListTableView::OGSourceListTableView(QWidget* parent) : OGExtendedTableView(parent)
{
    // Read once per table: the palette set below and the painting in paintEvent() both depend on
    // it and must agree.
    m_useTigerStyle = UserDefaults::standardUserDefaults().boolForKey(TigerStyleKey);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    horizontalHeader()->setStretchLastSection(true);
    if (m_useTigerStyle) {
        // The table paints the selection itself; cells draw selected rows in
        // white on it.
        QPalette colours = palette();
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            colours.setColor(group, QPalette::Highlight, Qt::transparent);
            colours.setColor(group, QPalette::HighlightedText, Qt::white);
        }
        setPalette(colours);
    }
}

void OGSourceListTableView::setSelectionModel(QItemSelectionModel* selectionModel)
{
    OGExtendedTableView::setSelectionModel(selectionModel);
    // The blocks span rows, so any change of the selection redraws the whole list.
    if (selectionModel)
        connect(selectionModel, &QItemSelectionModel::selectionChanged, viewport(), qOverload<>(&QWidget::update),
                Qt::UniqueConnection);
}

void OGSourceListTableView::focusInEvent(QFocusEvent* event)
{
    OGExtendedTableView::focusInEvent(event);
    viewport()->update();
}

void OGSourceListTableView::focusOutEvent(QFocusEvent* event)
{
    OGExtendedTableView::focusOutEvent(event);
    viewport()->update();
}

void OGSourceListTableView::changeEvent(QEvent* event)
{
    OGExtendedTableView::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        viewport()->update();
}

OGSourceListTableView::~OGSourceListTableView() = default;

bool OGSourceListTableView::usesContinuousSelectionGradient()
{
    std::optional<bool>& value = continuousGradient();
    if (!value) {
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        defaults.registerDefaults({{ContinuousGradientKey, true}});
        value = defaults.boolForKey(ContinuousGradientKey);
    }
    return *value;
}

void OGSourceListTableView::resetClassDefaults()
{
    continuousGradient().reset();
}

bool OGSourceListTableView::isFocusedForSelection() const
{
    const QWidget* focus = window()->focusWidget();
    // A window remembers its focus widget while inactive, so activation is checked as well. Focus
    // in a child, such as an in-place editor, counts as the list's own.
    return window()->isActiveWindow() && focus && (focus == this || isAncestorOf(focus));
}

QList<QRect> OGSourceListTableView::selectionBlocks() const
{
    QList<QRect> blocks;
    const QList<int> rows = selectedRowIndexes();
    const bool continuous = usesContinuousSelectionGradient();
    const auto rowRect = [this](int row) {
        return QRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row));
    };
    for (qsizetype i = 0; i < rows.size();) {
        qsizetype last = i;
        // Relies on the rows being ascending: 2, 3, 4, 7 give one block for 2 to 4 and another for
        // 7; with the gradient per row they give four.
        if (continuous) {
            while (last + 1 < rows.size() && rows.at(last + 1) == rows.at(last) + 1)
                ++last;
        }
        QRect block = rowRect(rows.at(i)).united(rowRect(rows.at(last)));
        // Leaves the row's last pixel line unfilled, so that adjacent selected rows stay visibly
        // apart.
        if (!continuous)
            block.setHeight(block.height() - 1);
        blocks.append(block);
        i = last + 1;
    }
    return blocks;
}

void OGSourceListTableView::paintEvent(QPaintEvent* event)
{
    if (m_useTigerStyle) {
        // The painter must be gone before the base class opens its own on the same viewport, hence
        // the inner scope.
        QPainter painter(viewport());
        highlightSelectionInClipRect(painter, event->rect());
    }
    OGExtendedTableView::paintEvent(event);
}

void OGSourceListTableView::highlightSelectionInClipRect(QPainter& painter, const QRect& clip)
{
    QColor line;
    std::optional<QColor> midpoint;
    if (isFocusedForSelection()) {
        // Taken from the application's palette because the table's own highlight colour was made
        // transparent in the constructor.
        line = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
        midpoint = line;
    } else {
        line = whiteColour(0.49);
    }
    for (const QRect& block : selectionBlocks()) {
        if (!block.intersects(clip))
            continue;
        if (midpoint)
            painter.fillRect(block, gradientWithMidpointColor(*midpoint, block.topLeft(), block.bottomLeft()));
        else
            painter.fillRect(block,
                             topDownGradient(twoColourGradient(whiteColour(0.57), whiteColour(0.4)), QRectF(block)));
        // Drawn after the gradient, since it covers the block's top pixel row.
        painter.fillRect(QRect(block.left(), block.top(), block.width(), 1), line);
    }
}
