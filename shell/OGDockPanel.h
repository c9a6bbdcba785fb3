#pragma once

#include <QWidget>

// The Drop Dock's window: a frameless tool window that stays above other
// windows, never takes the keyboard and is shown without activating, on every
// workspace. Its content view draws the tab and the translucent background.
class OGDockPanel : public QWidget
{
    Q_OBJECT

public:
    static inline const QString Title = QStringLiteral("Varnoth Drop Dock");

    explicit OGDockPanel(QWidget* parent = nullptr);

    // Whether it is drawn translucent (a compositing manager runs); without
    // one it is opaque and keeps its tab shape with a window mask.
    bool isTranslucent() const { return m_translucent; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool m_translucent = true;
};
