#pragma once

// The baseline of the items list: IDs and names read by plain SQLite from the
// library file, newest first, in a bare table model; and paging a table
// through all its rows, for the window and its baseline alike.

#include <QAbstractTableModel>
#include <QByteArray>
#include <QFile>
#include <QScrollBar>
#include <QString>
#include <QTableView>

#include <sqlite3.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace SqliteRows {

// What the list shows for a collection, in SQL of the library's tables.
inline const char* const LibraryQuery =
    "SELECT Z_PK, ZNAME FROM ZITEM WHERE ZINTRASH = 0 ORDER BY ZDATEMODIFIED DESC, Z_PK";
// ?1: the folder's name.
inline const char* const FolderQuery =
    "SELECT i.Z_PK, i.ZNAME FROM ZITEM i JOIN Z_FOLDERCOLLECTION_ITEMS j ON j.Z_DST = i.Z_PK "
    "JOIN ZCOLLECTION c ON c.Z_PK = j.Z_SRC WHERE c.ZNAME = ?1 AND i.ZINTRASH = 0 "
    "ORDER BY i.ZDATEMODIFIED DESC, i.Z_PK";
// ?1: the tag collection's name; items with any of its tags.
inline const char* const TagCollectionQuery =
    "SELECT Z_PK, ZNAME FROM ZITEM WHERE ZINTRASH = 0 AND Z_PK IN (SELECT t.Z_SRC FROM Z_ITEM_TAGS t "
    "JOIN Z_TAG_TAGCOLLECTIONS c ON c.Z_SRC = t.Z_DST JOIN ZCOLLECTION n ON n.Z_PK = c.Z_DST WHERE n.ZNAME = ?1) "
    "ORDER BY ZDATEMODIFIED DESC, Z_PK";
inline const char* const FlaggedQuery =
    "SELECT Z_PK, ZNAME FROM ZITEM WHERE ZFLAGGED = 1 AND ZINTRASH = 0 ORDER BY ZDATEMODIFIED DESC, Z_PK";

class Model : public QAbstractTableModel
{
public:
    std::vector<std::pair<qint64, QString>> rows;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        const auto& row = rows[size_t(index.row())];
        return index.column() == 0 ? QVariant(row.second) : QVariant(row.first);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        return section == 0 ? QStringLiteral("Name") : QStringLiteral("ID");
    }
    // Replaces the rows with those of `sql`, its parameters ?1, ?2, ...
    // bound to `parameters` (as many as it has); false with the rows left
    // empty when the query fails.
    bool readWith(sqlite3* db, const QByteArray& sql, const QList<QByteArray>& parameters)
    {
        beginResetModel();
        rows.clear();
        sqlite3_stmt* statement = nullptr;
        bool ok = sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK;
        const int count = ok ? sqlite3_bind_parameter_count(statement) : 0;
        for (int i = 0; ok && i < count && i < parameters.size(); ++i)
            ok =
                sqlite3_bind_text(statement, i + 1, parameters[i].constData(), int(parameters[i].size()), SQLITE_STATIC)
                == SQLITE_OK;
        int step = SQLITE_DONE;
        while (ok && (step = sqlite3_step(statement)) == SQLITE_ROW)
            rows.emplace_back(sqlite3_column_int64(statement, 0),
                              QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                                                sqlite3_column_bytes(statement, 1)));
        ok = ok && step == SQLITE_DONE;
        sqlite3_finalize(statement);
        if (!ok)
            rows.clear();
        endResetModel();
        return ok;
    }

    // Replaces the rows with those of `sql` (with `parameter` as ?1 when
    // given); false with the rows left empty when the query fails.
    bool read(sqlite3* db, const char* sql, const QString& parameter = {})
    {
        return readWith(db, QByteArray(sql),
                        parameter.isNull() ? QList<QByteArray>{} : QList<QByteArray>{parameter.toUtf8()});
    }
};

// Shows every row once, a screen at a time, painting each screen.
inline void pageThrough(QTableView& table)
{
    QScrollBar* bar = table.verticalScrollBar();
    for (int value = 0;; value += std::max(1, bar->pageStep())) {
        bar->setValue(value);
        table.viewport()->repaint();
        if (value >= bar->maximum())
            break;
    }
}

inline sqlite3* openReadOnly(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

} // namespace SqliteRows
