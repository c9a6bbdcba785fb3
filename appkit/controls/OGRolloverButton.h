#pragma once

#include <QAbstractButton>
#include <QIcon>

class OGRolloverButtonDelegate;

// A borderless image button that lights up under the pointer (the cancel
// and reveal buttons of a download, the lock of the security preferences):
// with the rollover bezel style it draws a faint rounded plate behind its
// image, and it shows its rollover image while the pointer is inside.
//
// It is lit whenever the pointer is over it, including when it appears or is
// unhidden under a pointer that does not move.
class OGRolloverButton : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(int rolloverBezelStyle READ rolloverBezelStyle WRITE setRolloverBezelStyle)
    Q_PROPERTY(QIcon rolloverImage READ rolloverImage WRITE setRolloverImage)

public:
    enum RolloverBezelStyle {
        NoRolloverBezel = 0,
        RoundedRolloverBezel = 1,
    };

    explicit OGRolloverButton(QWidget* parent = nullptr);

    int rolloverBezelStyle() const { return m_rolloverBezelStyle; }
    void setRolloverBezelStyle(int style);
    QIcon rolloverImage() const { return m_rolloverImage; }
    void setRolloverImage(const QIcon& image);

    // Not owned.
    OGRolloverButtonDelegate* delegate() const { return m_delegate; }
    void setDelegate(OGRolloverButtonDelegate* delegate) { m_delegate = delegate; }

    bool isMouseInside() const { return m_mouseInside; }
    // Where the image is drawn.
    QRect imageRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setMouseInside(bool inside);
    bool pointerIsInside() const;

    int m_rolloverBezelStyle = NoRolloverBezel;
    QIcon m_rolloverImage;
    OGRolloverButtonDelegate* m_delegate = nullptr;
    bool m_mouseInside = false;
};
