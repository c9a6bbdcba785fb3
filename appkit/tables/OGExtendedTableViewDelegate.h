#pragma once

#include <QList>
#include <QRect>
#include <QStringList>

#include <optional>

class OGExtendedTableView;
class QKeyEvent;

// What the owner of a table may add to its keys, frames and columns. Every
// operation is optional: nullopt means the delegate does not answer it, and
// the table does what it does without a delegate.
class OGExtendedTableViewDelegate
{
public:
    virtual ~OGExtendedTableViewDelegate() = default;

    // The frame to use for a cell instead of the table's own.
    virtual std::optional<QRect> willUseFrame(OGExtendedTableView*, const QRect&, int /*column*/, int /*row*/)
    {
        return std::nullopt;
    }
    // Replaces Select All; true when it did the work.
    virtual std::optional<bool> selectAllInTableView(OGExtendedTableView*) { return std::nullopt; }
    // Takes over Return and Enter completely; the answer says whether the key
    // was used.
    virtual std::optional<bool> handleReturnKeyEvent(OGExtendedTableView*, QKeyEvent*) { return std::nullopt; }
    // Takes over Delete when the data source does not delete.
    virtual std::optional<bool> handleDeleteKeyEvent(OGExtendedTableView*, QKeyEvent*) { return std::nullopt; }
    // Whether Enter (the keypad's) starts editing as Return does.
    virtual std::optional<bool> shouldBeginEditingColumnOnEnterKey(OGExtendedTableView*) { return std::nullopt; }

    // Columns of a configurable table: the identifiers visible the first time
    // a table autosave name is used, and whether the user may show and hide a
    // column.
    virtual std::optional<QStringList> defaultColumnIdentifiers(OGExtendedTableView*) { return std::nullopt; }
    virtual std::optional<bool> shouldAllowTogglingTableColumn(OGExtendedTableView*, const QString& /*identifier*/)
    {
        return std::nullopt;
    }
};

// Deletes rows for a table on the Delete keys. A data source that does not
// delete leaves the keys to the delegate.
class OGExtendedTableViewDataSource
{
public:
    virtual ~OGExtendedTableViewDataSource() = default;

    // False vetoes a Delete; the event is the key press, or none when the
    // deletion comes from elsewhere.
    virtual std::optional<bool> shouldDeleteRows(OGExtendedTableView*, const QList<int>& /*rows*/, QKeyEvent*)
    {
        return std::nullopt;
    }
    // Whether deleteRows() is implemented.
    virtual bool deletesRows() const { return false; }
    virtual void deleteRows(OGExtendedTableView*, const QList<int>& /*rows*/) {}
};
