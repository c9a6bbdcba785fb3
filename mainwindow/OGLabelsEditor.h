#pragma once

#include "mainwindow/OGMetadataEditor.h"

#include "appkit/tables/OGExtendedTableView.h"
#include "appkit/tables/OGExtendedTableViewDelegate.h"
#include "model/OGLabel.h"
#include "platform/objectstore/KeyValueChange.h"
#include "platform/objectstore/ManagedObjectID.h"

#include <QColorDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <memory>

class OGColorSwatchCell;
class OGMetadataNameCell;
class OGSortedArrayController;
class QLineEdit;
class QMimeData;
class QPushButton;

namespace ui {
class DeferredCall;
}

// The labels module of the metadata window: the library's colour labels in
// their display order, where they are added, removed, named, recoloured and
// reordered. It works in the label manager's context, which every label
// menu follows.
class OGLabelsEditor : public OGMetadataEditor, private OGExtendedTableViewDelegate
{
    Q_OBJECT

public:
    static inline const QString ShowCountsKey = QStringLiteral("OGLabelsEditorShowCounts");
    static inline const QString MovedRowsType = QStringLiteral("OGLabelsMovedRowsType");

    explicit OGLabelsEditor(const QString& nibName = QStringLiteral("OGLabelsEditor"), QObject* parent = nullptr);
    ~OGLabelsEditor() override;

    static void registerDefaults();

    objectstore::ManagedObjectContext* managedObjectContext() const override { return m_context; }
    OGSortedArrayController* labelsArrayController() const { return m_labelsArrayController; }
    OGExtendedTableView* tableView() const { return m_tableView; }
    bool showCounts() const { return m_showCounts; }
    void setShowCounts(bool shows);

    // The buttons' actions.
    void addLabel();
    void removeLabel();
    void removeLabelsWithRowIndexes(const QList<int>& rows);
    bool labelsInUseWithRowIndexes(const QList<int>& rows) const;
    // Deletes the labels of these IDs that still exist.
    void removeLabelsWithObjectIDs(const QList<objectstore::ManagedObjectID>& ids);
    void delayedEditSelectedRowInTableView();

    // Recolouring.
    void colorSwatchAction(int row);
    void changeColor(const QColor& color);
    void becomeColorPanelTargetForLabel(const std::shared_ptr<OGLabel>& label);
    void resignColorPanelTarget();
    std::shared_ptr<OGLabel> colorTargetLabel() const { return m_colorTarget; }
    // The colour panel once it was needed; it stays for the next label.
    QColorDialog* colorPanel() const { return m_colorPanel; }

    // Names: an empty name never ends editing.
    bool textShouldEndEditing(const QString& text) const { return !text.isEmpty(); }

    // Dragging and dropping rows.
    bool writeRowsWithIndexes(const QList<int>& rows, QMimeData* mimeData);
    bool writeRowsToMimeData(const QList<int>& rows, QMimeData* mimeData) override
    {
        return writeRowsWithIndexes(rows, mimeData);
    }
    // Whether a drop of `mimeData` from `source` is taken: only from this table.
    bool validateDrop(const QMimeData* mimeData, const QObject* source) const;
    bool acceptDrop(const QMimeData* mimeData, int row);

    // The items of a label as the badge shows them (-1 while not known).
    qint64 itemCountOfLabel(const objectstore::ManagedObjectID& label) const { return m_counts.value(label, -1); }

    void willUnselectEditor() override;
    void didSelectEditor() override;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<QRect> willUseFrame(OGExtendedTableView* table, const QRect& frame, int column, int row) override;
    void arrangedObjectsDidChange();
    void updateCounts();
    std::shared_ptr<OGLabel> labelAt(int row) const;

    objectstore::ManagedObjectContext* m_context = nullptr;
    OGSortedArrayController* m_labelsArrayController = nullptr;
    QPointer<OGExtendedTableView> m_tableView;
    QPointer<QPushButton> m_addButton;
    QPointer<QPushButton> m_removeButton;
    OGColorSwatchCell* m_swatchCell = nullptr;
    OGMetadataNameCell* m_nameCell = nullptr;
    QPointer<QColorDialog> m_colorPanel;
    std::shared_ptr<OGLabel> m_colorTarget;
    QMetaObject::Connection m_targetObservation;
    objectstore::ObservationToken m_colorTargetToken = 0;
    QHash<objectstore::ManagedObjectID, qint64> m_counts;
    std::unique_ptr<ui::DeferredCall> m_countsUpdate;
    std::unique_ptr<ui::DeferredCall> m_editSelectedRow;
    bool m_showCounts = true;
    bool m_settingPanelColor = false;
};
