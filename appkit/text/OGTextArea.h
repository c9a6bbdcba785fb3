#pragma once

#include "appkit/text/OGTextView.h"

#include "platform/ui/Binding.h"
#include "platform/ui/KeyValue.h"
#include "platform/ui/Marker.h"

#include <QPointer>

// A multi-line text field of forms and sheets. It edits like the rich text
// view it derives from but behaves like a field: Tab and Shift-Tab move on
// (and tabbing in selects everything), Enter presses the window's default
// button, a frame and focus ring of its own surround it, and while its value
// binding shows a selection marker (several values, none, not applicable) it
// draws that marker's placeholder in place of the text until it is clicked.
//
// A QTextEdit is its own scroll area, so the frame is drawn in the area's
// margins: a one-point line, or a bezel.
class OGTextArea : public OGTextView
{
    Q_OBJECT
    // setString also puts the caret at the start and scrolls to the top.
    Q_PROPERTY(QString value READ string WRITE setString NOTIFY textChanged USER true)

public:
    enum class BorderType { None, Line, Bezel };

    explicit OGTextArea(QWidget* parent = nullptr);
    ~OGTextArea() override;

    // Binds like ui::bind; for the value bindings ("value", "attributedString",
    // "data") the markers' placeholders are the area's to draw, so the text
    // view gets none, and the area follows whether the value is a marker.
    ui::Binding* bind(const QString& name, QObject* observed, const QString& keyPath,
                      const ui::BindingOptions& options = {});
    void unbind(const QString& name);

    // Whether the tracked binding's value is a marker now.
    bool observedValueIsPlaceholder() const { return m_observedValueIsPlaceholder; }
    // The text drawn in place of the value now (empty when none is drawn).
    QString placeholderString() const;
    bool isDrawingPlaceholder() const;
    // The placeholder of a marker when the binding's options give none.
    static QString defaultPlaceholderForMarker(ui::Marker marker, const QString& bindingName);

    void setString(const QString& text);
    QString stringValue() const { return string(); }
    void setStringValue(const QString& text) { setString(text); }

    BorderType borderType() const { return m_borderType; }
    void setBorderType(BorderType type);
    // Whether the focus ring is drawn now: editable, focused, window active.
    bool drawsFocusRing() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    static bool isTrackedBinding(const QString& name);
    void track(const QString& name, QObject* observed, const QString& keyPath, const ui::BindingOptions& options);
    void untrack();
    void observedValueChanged();
    void drawFrame(QPainter& painter);
    void collapseToStart();
    // Enter: the default button, else the edit is committed and all selected.
    void insertNewlineFromEnter();

    BorderType m_borderType = BorderType::Bezel;
    QString m_valueBindingName;
    QPointer<QObject> m_observedObject;
    QString m_observedKeyPath;
    ui::BindingOptions m_bindingOptions;
    QVariant m_observedValue;
    bool m_observedValueIsPlaceholder = false;
    ui::KeyValueObservation m_observation;
};
