#include "helper/OGQuickInputModuleSelectorTableView.h"

#include <QKeyEvent>

OGQuickInputModuleSelectorTableView::OGQuickInputModuleSelectorTableView(QWidget* parent) : QListWidget(parent)
{
    setObjectName(QStringLiteral("moduleTableView"));
    setFocusPolicy(Qt::NoFocus);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(24, 24));
    setSpacing(1);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

bool OGQuickInputModuleSelectorTableView::performKeyEquivalent(const QKeyEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier))
        return false;
    const int rows = count();
    if (rows == 0)
        return false;
    const int current = currentRow();
    int row = -1;
    const int key = event->key();
    if (key >= Qt::Key_1 && key <= Qt::Key_9) {
        const int digit = key - Qt::Key_0;
        if (digit > rows)
            return false;
        row = digit - 1;
    } else if (key == Qt::Key_BracketRight) {
        row = current < 0 || current + 1 >= rows ? 0 : current + 1;
    } else if (key == Qt::Key_BracketLeft) {
        row = current <= 0 ? rows - 1 : current - 1;
    } else {
        return false;
    }
    setCurrentRow(row);
    return true;
}
