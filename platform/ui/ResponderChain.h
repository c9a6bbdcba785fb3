#pragma once

#include <QSet>
#include <memory>
#include <vector>

class QWidget;

namespace ui {

class Responder;
struct ValidatedItem;

// The responders an action goes through, in order: from the key window's
// focus widget out to the window (each widget's built-in editing actions,
// then its attached responder and that one's next responders; the window's
// attached responder is its controller, and an embedded editor follows it as
// its next responder), then undo and redo of the window's undo manager. When
// the key window is not the main window (a panel is key), the main window's
// links follow in the same way. The application responder ends the chain.
// A chain is made for one validation pass or one action, and not kept.
class ResponderChain
{
public:
    // The chain of the active window, or of the main window when no window of
    // ours is active.
    static ResponderChain current();
    // The links of `window` alone: no other window's, nor the application
    // responder. What closes a window asks only the window itself.
    static ResponderChain ofWindow(QWidget* window);
    explicit ResponderChain(QWidget* keyWindow);
    ~ResponderChain();
    ResponderChain(ResponderChain&&) noexcept;
    ResponderChain& operator=(ResponderChain&&) noexcept;

    const std::vector<Responder*>& responders() const { return m_links; }
    // The first responder that answers item.action, with the item as it set
    // it; nullptr (and the item untouched) when nobody answers.
    Responder* validate(ValidatedItem& item) const;

private:
    ResponderChain() = default;
    void appendWindow(QWidget* window);
    void appendResponder(Responder* responder);
    void appendBuiltIn(std::unique_ptr<Responder> responder);

    std::vector<Responder*> m_links;
    std::vector<std::unique_ptr<Responder>> m_builtIns;
    QSet<const Responder*> m_seen;
};

} // namespace ui
