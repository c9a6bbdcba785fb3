#pragma once

#include <QList>
#include <QMainWindow>

#include <functional>

// The library window. Closing it does not hide it: the window asks (through
// closeRequested) and the application decides, since closing the library
// window quits after the quit checks. It tells its controller when it
// becomes and stops being the main window: the window the user works in.
// An alert, a sheet or a panel taking the keyboard leaves it the main
// window; another window of ours, or another application, does not.
class OGMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit OGMainWindow(QWidget* parent = nullptr);
    ~OGMainWindow() override;

    // The window the user works in, even while an alert or panel has the keyboard.
    bool isMain() const { return m_isMain; }
    // The parts Tab and Shift+Tab go between, in order (the lists, the
    // search field, the editor): asked at each press, since the editor
    // changes with the selection.
    void setFocusStops(std::function<QList<QWidget*>()> stops) { m_focusStops = std::move(stops); }

signals:
    void closeRequested();
    void didBecomeMain();
    void didResignMain();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void checkStillMain();

    std::function<QList<QWidget*>()> m_focusStops;
    bool m_isMain = false;
};
