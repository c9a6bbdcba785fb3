#pragma once

class QWidget;

namespace ui {

// Every window closes by File > Close Window's key (Ctrl+W), menu bar or not;
// panels and the windows that ask for it here (a movie) close by Escape as
// well. A key does so only when no widget of the window took it (the action
// router watches for it).
void setClosesOnEscape(QWidget* window, bool closes = true);
bool closesOnEscape(const QWidget* window);
// Closes `window` as its close key does: its own responders (never those of
// another window, nor the application's) may answer "performClose:" first;
// when none does, the window is closed. False when a responder refused.
bool performClose(QWidget* window);

} // namespace ui
