/*
 * Builds the panel as a bare table that fills it completely, set up so that neither showing nor
 * clicking it takes the focus.
 */
#include "appkit/text/OGTextViewCompletionWindow.h"

#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

OGTextViewCompletionWindow::OGTextViewCompletionWindow(QWidget* parent)
    // A tool-tip window: the window manager never activates it, so the
    // keyboard stays with the field being completed while the list is up.
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_tableView(new QTableView(this))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowOpacity(0.88);
    setFocusPolicy(Qt::NoFocus);

    m_tableView->setFocusPolicy(Qt::NoFocus);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setShowGrid(false);
    m_tableView->setWordWrap(false);
    m_tableView->setFrameShape(QFrame::NoFrame);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->horizontalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->hide();
    // The controller multiplies the default row height by the number of rows to size the panel, so
    // rows must keep exactly that height: a font height of 16 gives 18.
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tableView->verticalHeader()->setMinimumSectionSize(1);
    m_tableView->verticalHeader()->setDefaultSectionSize(m_tableView->fontMetrics().height() + 2);

    auto* layout = new QVBoxLayout(this);
    // Any margin here would take space from the table and cut off the last row, since the panel is
    // sized in whole rows.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tableView);
}
