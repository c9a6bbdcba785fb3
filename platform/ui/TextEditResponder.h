#pragma once

#include "platform/ui/Responder.h"

#include <QPointer>
#include <QWidget>
#include <memory>

namespace ui {

// Cut, copy, paste, selectAll and delete of Qt's own text widgets (line
// edits, rich and plain text edits), so that the Edit menu works in every
// field without each window answering it; and, for the multi-line ones,
// centerSelectionInVisibleArea (Jump to Selection).
class TextEditResponder : public Responder
{
public:
    // A responder for `widget` when it is one of the text widgets, else none.
    static std::unique_ptr<Responder> forWidget(QWidget* widget);

    bool performAction(const QString& action, QObject* sender) override;
    bool validateItem(ValidatedItem& item) override;

private:
    explicit TextEditResponder(QWidget* widget) : m_widget(widget) {}

    QPointer<QWidget> m_widget;
};

} // namespace ui
