#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QMenu>
#include <QPointer>

class OGActionButtonDelegate;

// The gear button that pops up a menu of actions below itself as soon as it
// is pressed. With no menu to show it pops up a menu holding one disabled
// item, "No Actions Available". Pressed, it shows its gear darkened on no
// face at all; at rest it is borderless unless given the small square face.
class OGActionButton : public QAbstractButton
{
    Q_OBJECT

public:
    // The faces it can rest on.
    enum BezelStyle {
        Borderless = 0,
        SmallSquareBezelStyle = 10,
    };

    explicit OGActionButton(QWidget* parent = nullptr);

    // The gear with its small arrow ("Action").
    static QIcon actionImage();
    // The menu shown when there are no actions; the button keeps it.
    QMenu* noActionsMenu();

    // The button's own menu (not owned).
    QMenu* menu() const { return m_menu; }
    void setMenu(QMenu* menu) { m_menu = menu; }
    // The menu the button pops up: its own, or the one its delegate chooses.
    QMenu* actionMenu() const;
    bool validate() const { return actionMenu() != nullptr; }

    // Not owned.
    OGActionButtonDelegate* delegate() const { return m_delegate; }
    void setDelegate(OGActionButtonDelegate* delegate) { m_delegate = delegate; }

    int bezelStyle() const { return m_bezelStyle; }
    void setBezelStyle(int style);

    // Pops the menu up below the button, highlighting it while the menu is open.
    void performClick();
    // The menu popped up last, while it is open.
    QMenu* poppedUpMenu() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QMenu> m_menu;
    QPointer<QMenu> m_noActionsMenu;
    QPointer<QMenu> m_poppedUpMenu;
    OGActionButtonDelegate* m_delegate = nullptr;
    int m_bezelStyle = Borderless;
};
