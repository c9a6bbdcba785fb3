#pragma once

#include "platform/ui/Responder.h"

#include <QAbstractItemView>
#include <QPointer>
#include <memory>

namespace ui {

// Select All in lists and tables that allow more than one selected row.
class ItemViewResponder : public Responder
{
public:
    // A responder for `widget` when it is an item view, else none.
    static std::unique_ptr<Responder> forWidget(QWidget* widget);

    bool performAction(const QString& action, QObject* sender) override;
    bool validateItem(ValidatedItem& item) override;

private:
    explicit ItemViewResponder(QAbstractItemView* view) : m_view(view) {}
    bool canSelectAll() const;

    QPointer<QAbstractItemView> m_view;
};

} // namespace ui
