#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

// Stands where content is missing: fills its area and shows a centred grey
// message, cut short at the end when it is too wide.
class OGPlaceholderView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    explicit OGPlaceholderView(QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    // Default: the system font at 18 points.
    QFont font() const { return m_font; }
    void setFont(const QFont& font);
    // Default: light grey.
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor& colour);
    // Default: white.
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& colour);

    // Where the message goes: the bounds less 10 on either side, as high as
    // one line of the font and centred vertically. Empty (nothing drawn) when
    // the line is taller than the view.
    QRectF textRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QFont m_font;
    QColor m_textColor;
    QColor m_backgroundColor;
};
