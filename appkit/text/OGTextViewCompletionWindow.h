#pragma once

#include <QWidget>

class QTableView;

// The borderless panel of the completion list: it floats over the window
// being typed in without ever taking the keyboard from it, so the typed word
// keeps its caret while the list is browsed. Slightly transparent, as the
// text under it should still show through.
class OGTextViewCompletionWindow : public QWidget
{
    Q_OBJECT

public:
    explicit OGTextViewCompletionWindow(QWidget* parent = nullptr);

    // One column of completions, rows of equal height, no headers.
    QTableView* tableView() const { return m_tableView; }

private:
    QTableView* m_tableView;
};
