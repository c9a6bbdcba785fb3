#pragma once

#include "appkit/windows/OGViewController.h"

#include <QList>
#include <QPointer>
#include <memory>

class DragDetector;
class OGExtendedTableView;
class QAbstractItemModel;
class QEvent;
class QMimeData;

namespace objectstore {
class ManagedObjectContext;
}
#include <QString>

// A module of the metadata window: the tags editor, the labels editor. The
// window shows one module at a time and tells the modules about a switch
// through the four hooks, in this order: the old module's willUnselectEditor
// and didUnselectEditor around the removal of its view, then the new one's
// willSelectEditor and didSelectEditor around the insertion of its view.
class OGMetadataEditor : public OGViewController
{
    Q_OBJECT

public:
    explicit OGMetadataEditor(const QString& nibName = {}, QObject* parent = nullptr);
    ~OGMetadataEditor() override;

    // The name the registry gave the module's view; our views are built in
    // code, so it only names the module.
    const QString& nibName() const { return m_nibName; }
    // The toolbar label and the window title while the module shows.
    const QString& title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }

    // The widget that takes the keyboard when the module is shown; none by default.
    QWidget* initialFirstResponder() const { return m_initialFirstResponder; }
    void setInitialFirstResponder(QWidget* widget) { m_initialFirstResponder = widget; }

    // The context the module edits; the window's Undo acts on it.
    virtual objectstore::ManagedObjectContext* managedObjectContext() const { return nullptr; }

    virtual void willSelectEditor() {}
    virtual void didSelectEditor() {}
    virtual void willUnselectEditor() {}
    virtual void didUnselectEditor() {}

protected:
    // The module's list of names: whole rows, several at once, no grid or
    // headers, the "name" column edited on a double click or Return.
    static void setUpNameTable(OGExtendedTableView* table, QAbstractItemModel* model);
    // Rows dragged out of a module's table: a press on a row (outside
    // `excludedColumn`) that moves far enough drags the selected rows, with
    // the data writeRowsToMimeData() gives. Called by the viewport's event
    // filter; answers whether the event was used.
    bool trackRowDrag(OGExtendedTableView* table, QEvent* event, int excludedColumn = -1);
    virtual bool writeRowsToMimeData(const QList<int>& rows, QMimeData* mimeData)
    {
        Q_UNUSED(rows);
        Q_UNUSED(mimeData);
        return false;
    }

private:
    std::unique_ptr<DragDetector> m_dragDetector;
    QString m_nibName;
    QString m_title;
    QPointer<QWidget> m_initialFirstResponder;
};
