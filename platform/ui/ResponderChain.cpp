#include "platform/ui/ResponderChain.h"

#include "platform/ui/Actions.h"
#include "platform/ui/ItemViewResponder.h"
#include "platform/ui/Responder.h"
#include "platform/ui/TextEditResponder.h"
#include "platform/ui/UndoResponder.h"
#include "platform/ui/ValidatedItem.h"

#include <QApplication>
#include <QWidget>

namespace ui {

ResponderChain ResponderChain::current()
{
    QWidget* key = QApplication::activeWindow();
    return ResponderChain(key ? key : mainWindow());
}

ResponderChain ResponderChain::ofWindow(QWidget* window)
{
    ResponderChain chain;
    if (window)
        chain.appendWindow(window->window());
    return chain;
}

ResponderChain::ResponderChain(QWidget* keyWindow)
{
    if (keyWindow) {
        appendWindow(keyWindow->window());
        // Actions of the library stay reachable while an inspector or another
        // panel has the keyboard.
        QWidget* main = mainWindow();
        if (main && main != keyWindow->window())
            appendWindow(main);
    }
    appendResponder(applicationResponder());
}

ResponderChain::~ResponderChain() = default;
ResponderChain::ResponderChain(ResponderChain&&) noexcept = default;
ResponderChain& ResponderChain::operator=(ResponderChain&&) noexcept = default;

Responder* ResponderChain::validate(ValidatedItem& item) const
{
    for (Responder* link : m_links) {
        // A responder that passes must not leave its marks on the item.
        ValidatedItem trial = item;
        if (link->validateItem(trial)) {
            item = std::move(trial);
            return link;
        }
    }
    return nullptr;
}

void ResponderChain::appendWindow(QWidget* window)
{
    const std::size_t first = m_links.size();
    QWidget* focus = window->focusWidget();
    for (QWidget* widget = focus ? focus : window; widget;
         widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
        appendBuiltIn(TextEditResponder::forWidget(widget));
        appendBuiltIn(ItemViewResponder::forWidget(widget));
        appendResponder(responder(widget));
    }
    // Undo and redo act on the undo manager of the innermost responder of the
    // window that has one (the window controller's, usually the context's).
    for (std::size_t index = first; index < m_links.size(); ++index) {
        if (objectstore::UndoManager* undoManager = m_links[index]->undoManager()) {
            appendBuiltIn(std::make_unique<UndoResponder>(undoManager));
            break;
        }
    }
}

void ResponderChain::appendResponder(Responder* responder)
{
    // Next responders may form a loop or name a responder already destroyed.
    while (Responder::isAlive(responder) && !m_seen.contains(responder)) {
        m_seen.insert(responder);
        m_links.push_back(responder);
        responder = responder->nextResponder();
    }
}

void ResponderChain::appendBuiltIn(std::unique_ptr<Responder> responder)
{
    if (!responder)
        return;
    m_links.push_back(responder.get());
    m_builtIns.push_back(std::move(responder));
}

} // namespace ui
