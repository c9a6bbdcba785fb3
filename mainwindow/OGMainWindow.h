#pragma once

#include <QMainWindow>

// The library window. Closing it does not hide it: the window asks (through
// closeRequested) and the application decides, since closing the library
// window quits after the quit checks. It tells its controller when it
// becomes and stops being the active window.
class OGMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit OGMainWindow(QWidget* parent = nullptr);
    ~OGMainWindow() override;

signals:
    void closeRequested();
    void didBecomeMain();
    void didResignMain();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
};
