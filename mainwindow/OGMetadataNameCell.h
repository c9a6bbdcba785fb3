#pragma once

#include "appkit/tables/OGBadgedTextCell.h"

#include <functional>

class OGExtendedTableView;
class QLineEdit;

// The name cell of the metadata window's lists: a badged text cell whose
// editing ends only when its owner agrees (textShouldEndEditing, the owner
// may put text back into the field first), and whose new name goes to the
// owner instead of straight into the model, so the owner decides how it is
// stored.
class OGMetadataNameCell : public OGBadgedTextCell
{
    Q_OBJECT

public:
    using ShouldEndEditing = std::function<bool(QLineEdit* field, const QModelIndex& index)>;
    using CommitName = std::function<void(const QModelIndex& index, const QString& name)>;

    explicit OGMetadataNameCell(QObject* parent = nullptr);
    ~OGMetadataNameCell() override;

    // The number of items of a row, shown as a badge after its name when
    // above 0 (-1 while unknown), never in a drag image of `table`.
    using ItemCount = std::function<qint64(int row)>;
    void setItemCount(OGExtendedTableView* table, ItemCount count);

    void setTextShouldEndEditing(ShouldEndEditing hook) { m_shouldEnd = std::move(hook); }
    void setCommitName(CommitName commit) { m_commit = std::move(commit); }

    // What Return in the field does: asks the owner, then ends editing (true)
    // or keeps the field open (false).
    bool tryEndEditing(QLineEdit* field);
    // Closes the field without storing its text.
    void abortEditing(QLineEdit* field);

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ShouldEndEditing m_shouldEnd;
    CommitName m_commit;
    QPersistentModelIndex m_editedIndex;
    bool m_keepOpenOnFocusOut = false;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
