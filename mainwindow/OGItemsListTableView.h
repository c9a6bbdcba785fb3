#pragma once

#include "appkit/OGConfigurableColumnTableView.h"

#include <QColor>
#include <QString>

#include <optional>

class OGItemsListTableView;

namespace ui {
class Responder;
}

// What the items list asks its controller about a row.
class OGItemsListTableViewDelegate
{
public:
    virtual ~OGItemsListTableViewDelegate() = default;
    // The colour of the label of the row's item; nullopt without a label.
    virtual std::optional<QColor> labelColorForRow(OGItemsListTableView* tableView, int row) = 0;
    // Whether the row's name cell shows the button that opens a bookmark.
    virtual bool showsButtonForRow(OGItemsListTableView* tableView, int row) = 0;
};

// The items list of the library window: each item's label painted behind
// its row, the bookmark button in the name column, Ctrl+Right Arrow sent to
// a configurable action, and the first fully visible selected row kept in
// view while the split view above or below resizes.
class OGItemsListTableView : public OGConfigurableColumnTableView
{
    Q_OBJECT

public:
    explicit OGItemsListTableView(QWidget* parent = nullptr);
    ~OGItemsListTableView() override;

    OGItemsListTableViewDelegate* itemsDelegate() const { return m_itemsDelegate; }
    void setItemsDelegate(OGItemsListTableViewDelegate* delegate) { m_itemsDelegate = delegate; }

    // Ctrl+Right Arrow sends this action (none by default) to the target.
    void setCommandRightArrowTarget(ui::Responder* target) { m_commandRightArrowTarget = target; }
    ui::Responder* commandRightArrowTarget() const { return m_commandRightArrowTarget; }
    void setCommandRightArrowAction(const QString& action) { m_commandRightArrowAction = action; }
    QString commandRightArrowAction() const { return m_commandRightArrowAction; }

    // The name cell's bookmark button sends this action to the target.
    void setBookmarkButtonTarget(ui::Responder* target) { m_bookmarkButtonTarget = target; }
    ui::Responder* bookmarkButtonTarget() const { return m_bookmarkButtonTarget; }
    void setBookmarkButtonAction(const QString& action) { m_bookmarkButtonAction = action; }
    QString bookmarkButtonAction() const { return m_bookmarkButtonAction; }

private:
    OGItemsListTableViewDelegate* m_itemsDelegate = nullptr;
    ui::Responder* m_commandRightArrowTarget = nullptr;
    QString m_commandRightArrowAction;
    ui::Responder* m_bookmarkButtonTarget = nullptr;
    QString m_bookmarkButtonAction;
};
