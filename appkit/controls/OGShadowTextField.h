#pragma once

#include "appkit/views/OGShadowContentSizing.h"

#include <QLineEdit>

// The borderless name field of the item header. It draws no frame of its
// own: the shadow container it sits in lifts it while it is edited, and it
// tells the container when editing begins and ends and when its text grows.
// While edited and empty it keeps showing its placeholder (grey on the
// selection colour) and hides the caret, until the first character.
class OGShadowTextField : public QLineEdit, public OGShadowContentSizing
{
    Q_OBJECT
    Q_PROPERTY(
        bool drawsPlaceholderForEmptyEditor READ drawsPlaceholderForEmptyEditor WRITE setDrawsPlaceholderForEmptyEditor)
    Q_PROPERTY(bool resignsFirstResponderWhenEditingEnds READ resignsFirstResponderWhenEditingEnds WRITE
                   setResignsFirstResponderWhenEditingEnds)

public:
    explicit OGShadowTextField(QWidget* parent = nullptr);

    // On by default.
    bool drawsPlaceholderForEmptyEditor() const { return m_drawsPlaceholderForEmptyEditor; }
    void setDrawsPlaceholderForEmptyEditor(bool draws);
    // Off by default: Return ends the edit and selects the text again, and
    // the field keeps the focus.
    bool resignsFirstResponderWhenEditingEnds() const { return m_resignsFirstResponderWhenEditingEnds; }
    void setResignsFirstResponderWhenEditingEnds(bool resigns) { m_resignsFirstResponderWhenEditingEnds = resigns; }

    // From gaining the focus until the edit ends (the window going inactive
    // does not end it).
    bool isEditing() const { return m_editing; }
    bool hasPlaceholder() const { return !placeholderText().isEmpty(); }
    // Whether the placeholder of an empty edit shows now.
    bool isDrawingEditingPlaceholder() const;
    // No caret while the placeholder of an empty edit may show.
    bool shouldDrawInsertionPoint() const;

    QSizeF contentSizeForShadow() const override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF editingPlaceholderRect() const;
    void endEditing();

    bool m_drawsPlaceholderForEmptyEditor = true;
    bool m_resignsFirstResponderWhenEditingEnds = false;
    bool m_editing = false;
};
