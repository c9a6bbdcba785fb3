#pragma once

#include <QListWidget>

class QKeyEvent;

// The list of modules at the panel's side. It never takes the focus; the
// panel hands it the module keys wherever the focus is: Ctrl+1 to Ctrl+9 pick
// a row (up to the number of rows), Ctrl+] and Ctrl+[ the next and the
// previous row, wrapping around. Plain digits type into the fields.
class OGQuickInputModuleSelectorTableView : public QListWidget
{
    Q_OBJECT

public:
    static constexpr int verticalMargin = 4;

    explicit OGQuickInputModuleSelectorTableView(QWidget* parent = nullptr);

    // True when the key chose a row (even the one already chosen).
    bool performKeyEquivalent(const QKeyEvent* event);
};
