#pragma once

#include "appkit/views/OGColorBackgroundView.h"

#include <QMetaObject>
#include <QPointer>

// Draws a white, shadowed field behind whichever of its direct subviews has
// the keyboard focus, so that borderless fields look lifted while edited.
// Only subviews of a registered class (or of a subclass of one) count.
//
// The container follows focus itself (the application's focus changes and
// its window's activation); the fields also tell it when they begin and end
// editing and when their content grows, since none of these need move the
// focus.
class OGShadowContainerView : public OGColorBackgroundView
{
    Q_OBJECT

public:
    explicit OGShadowContainerView(QWidget* parent = nullptr);
    ~OGShadowContainerView() override;

    static void registerShadowViewClass(const QMetaObject& viewClass);
    static bool isShadowViewClass(const QMetaObject* viewClass);

    QWidget* focusedSubview() const { return m_focusedSubview; }

    void subviewDidBecomeFirstResponder(QWidget* subview);
    void subviewDidResignFirstResponder(QWidget* subview);
    void subviewDidChangeContentSizeForShadow(QWidget* subview);

    // The white field in the view's coordinates: the focused subview's frame,
    // narrowed to its content size when it gives one, grown by 2 on every
    // side. Empty without a focused subview.
    QRectF shadowFieldRect() const;
    // The shadow is drawn only while the window is active.
    bool drawsShadow() const;
    // The field's one-point frame: darker while the window is active.
    static QColor fieldBorderColor(bool windowIsActive);

    // The one shadow of every container: 3 down, blur radius 4, mid grey.
    static constexpr qreal ShadowOffsetY = 3;
    static constexpr int ShadowBlurRadius = 4;
    static QColor shadowColor();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The direct subview of a registered class that holds the window's focus,
    // itself or through a descendant editing for it.
    QWidget* computeFocusedSubview() const;
    void updateFocusedSubview();
    void setFocusedSubview(QWidget* subview);
    void drawField(QPainter& painter);

    QPointer<QWidget> m_focusedSubview;
};

// The view's direct parent when that is a shadow container, else null.
OGShadowContainerView* enclosingShadowContainerView(const QWidget* view);
