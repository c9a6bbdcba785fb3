#pragma once

#include "appkit/controls/OGTokenField.h"
#include "appkit/views/OGShadowContentSizing.h"

class QProxyStyle;

// The borderless tag field of the item header: the token field without a
// frame of its own, lifted by the shadow container it sits in while it is
// edited. Like the name field beside it, it tells the container when editing
// begins and ends and when its content grows, and while edited and empty it
// keeps showing its placeholder without a caret, until the first character.
class OGShadowTokenField : public OGTokenField, public OGShadowContentSizing
{
    Q_OBJECT
    Q_PROPERTY(
        bool drawsPlaceholderForEmptyEditor READ drawsPlaceholderForEmptyEditor WRITE setDrawsPlaceholderForEmptyEditor)
    Q_PROPERTY(bool resignsFirstResponderWhenEditingEnds READ resignsFirstResponderWhenEditingEnds WRITE
                   setResignsFirstResponderWhenEditingEnds)
    Q_PROPERTY(QString placeholderText READ placeholderText WRITE setPlaceholderText)

public:
    explicit OGShadowTokenField(QWidget* parent = nullptr);
    ~OGShadowTokenField() override;

    // On by default.
    bool drawsPlaceholderForEmptyEditor() const { return m_drawsPlaceholderForEmptyEditor; }
    void setDrawsPlaceholderForEmptyEditor(bool draws);
    // Off by default: Return makes the token and the field keeps the focus.
    bool resignsFirstResponderWhenEditingEnds() const { return m_resignsFirstResponderWhenEditingEnds; }
    void setResignsFirstResponderWhenEditingEnds(bool resigns) { m_resignsFirstResponderWhenEditingEnds = resigns; }

    // Shown while the field holds no token and no typed text.
    QString placeholderText() const { return m_placeholderText; }
    void setPlaceholderText(const QString& text);

    // From the editor gaining the focus until the edit ends (the window
    // going inactive does not end it).
    bool hasFocusedEditor() const { return m_focused; }
    // No caret while the placeholder of an empty edit may show.
    bool shouldDrawInsertionPoint() const;

    QSizeF contentSizeForShadow() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isEmpty() const;
    void contentDidChange();
    void endFocus();

    QProxyStyle* m_editorStyle;
    QString m_placeholderText;
    bool m_drawsPlaceholderForEmptyEditor = true;
    bool m_resignsFirstResponderWhenEditingEnds = false;
    bool m_focused = false;
};
