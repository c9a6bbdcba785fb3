/*
 * Lets the owner of a name list decide when editing may end and where the new name goes. Return,
 * Enter and Tab lead through tryEndEditing(), which asks the owner and then signals the view to
 * commit and close; the view's commit arrives in setModelData(), which calls the owner's hook. A
 * refusal leaves the field open and makes the event filter ignore focus loss until the next key
 * press.
 */
#include "mainwindow/OGMetadataNameCell.h"

#include "appkit/tables/OGExtendedTableView.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <algorithm>

OGMetadataNameCell::OGMetadataNameCell(QObject* parent) : OGBadgedTextCell(parent) {}

OGMetadataNameCell::~OGMetadataNameCell() = default;

void OGMetadataNameCell::setItemCount(OGExtendedTableView* table, ItemCount count)
{
    // The callback is stored in the cell and may outlive the table, hence the guarded pointer.
    QPointer<OGExtendedTableView> view = table;
    setWillDisplayCell(
        [view, count = std::move(count)](OGTextFieldCell& cell, const QModelIndex& index, const QStyleOptionViewItem&) {
            auto& badged = static_cast<OGBadgedTextCell&>(cell);
            badged.setBadgeStyle(OGCellBadge::PlainStyle);
            const qint64 items = count ? count(index.row()) : -1;
            badged.setShowsBadgeCount(items > 0 && view && !view->isDrawingDragImage());
            // Clamped because -1 would become a huge unsigned number: 3 gives a badge of 3, while
            // -1 gives a hidden badge of 0.
            badged.setBadgeCount(quint64(std::max<qint64>(items, 0)));
        });
}

QWidget* OGMetadataNameCell::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const
{
    auto* self = const_cast<OGMetadataNameCell*>(this);
    self->m_editedIndex = index;
    // A refusal in an earlier field must not keep this one open.
    self->m_keepOpenOnFocusOut = false;
    return OGBadgedTextCell::createEditor(parent, option, index);
}

bool OGMetadataNameCell::tryEndEditing(QLineEdit* field)
{
    if (!field)
        return false;
    if (m_shouldEnd && !m_shouldEnd(field, m_editedIndex)) {
        // The owner's explanation takes the keyboard for a while: the field
        // stays open behind it, as the refusal asks.
        m_keepOpenOnFocusOut = true;
        return false;
    }
    // The commit must come before the close, while the view still has the editor to read the text
    // from.
    emit commitData(field);
    emit closeEditor(field, QAbstractItemDelegate::NoHint);
    return true;
}

void OGMetadataNameCell::abortEditing(QLineEdit* field)
{
    m_keepOpenOnFocusOut = false;
    if (field)
        emit closeEditor(field, QAbstractItemDelegate::RevertModelCache);
}

bool OGMetadataNameCell::eventFilter(QObject* watched, QEvent* event)
{
    auto* field = qobject_cast<QLineEdit*>(watched);
    // Swallowed because the base would commit and close the refused field here.
    if (field && event->type() == QEvent::FocusOut && m_keepOpenOnFocusOut)
        return true;
    if (field && event->type() == QEvent::KeyPress) {
        m_keepOpenOnFocusOut = false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            tryEndEditing(field);
            // Consumed even after a refusal, or the base would go on to commit the text without
            // the owner's consent.
            return true;
        }
    }
    // Leaving the field commits as the base does: the owner's commit then
    // judges the text on its own, without asking anything.
    return OGBadgedTextCell::eventFilter(watched, event);
}

void OGMetadataNameCell::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* field = qobject_cast<QLineEdit*>(editor);
    if (!field || !m_commit) {
        OGBadgedTextCell::setModelData(editor, model, index);
        return;
    }
    m_commit(index, field->text());
}
