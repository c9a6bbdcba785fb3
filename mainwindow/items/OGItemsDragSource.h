#pragma once

#include "mainwindow/items/OGItemsDragMimeData.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <memory>

class OGItemsArrayController;
class OGExtendedTableView;
class QTemporaryDir;

// Drags of rows out of the items list. A press on a row followed by a move
// past the drag distance drags the selected rows: anything inside the
// program (the drop target chooses), copies outside it. The files a drag
// names for other programs are written into a folder of their own below
// dragFilesFolder(), which is removed with the list (at quit).
class OGItemsDragSource : public QObject
{
    Q_OBJECT

public:
    explicit OGItemsDragSource(OGItemsArrayController& list);
    ~OGItemsDragSource() override;

    // Watches the presses and moves on the table's rows.
    void attachTable(OGExtendedTableView* table);

    std::unique_ptr<OGItemsDragMimeData> dragDataForRows(const QList<int>& rows);
    QString dragFilesFolder();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startDrag();

    OGItemsArrayController& m_list;
    QPointer<OGExtendedTableView> m_table;
    std::unique_ptr<QTemporaryDir> m_dragFilesFolder;
    // A press that may start a drag of the selected rows.
    QPoint m_dragPressPosition;
    bool m_dragCandidate = false;
};
