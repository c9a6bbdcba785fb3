#pragma once

#include "platform/ui/KeyValue.h"
#include "platform/ui/ValueTransformer.h"

#include "platform/core/Error.h"
#include "platform/objectstore/ContextEditor.h"
#include "platform/objectstore/Value.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <memory>

#include <QWidget>

namespace ui {

class Controller;

// How a binding shows and sets its value.
struct BindingOptions
{
    // By name from the registry, or the object itself (which wins).
    QString valueTransformerName;
    std::shared_ptr<ValueTransformer> valueTransformer;
    // Shown for nil and for each marker. A text field shows them greyed, as
    // its placeholder text.
    QVariant nullPlaceholder;
    QVariant noSelectionPlaceholder = QStringLiteral("No Selection");
    QVariant multipleValuesPlaceholder = QStringLiteral("Multiple Values");
    QVariant notApplicablePlaceholder = QStringLiteral("Not Applicable");
    // Sets the model at every change of the widget, not only when editing ends.
    bool continuouslyUpdatesValue = false;
    bool allowsEditingMultipleValuesSelection = true;
    // With no value to edit (no selection, not applicable, or several values
    // when those may not be edited) the widget is disabled, or made read-only
    // when it can be.
    bool conditionallySetsEnabled = true;
    bool conditionallySetsEditable = true;
    // A key the selection does not have is a fault of the window: it is
    // logged and nil shown. Without this, "Not Applicable" is shown.
    bool raisesForNotApplicableKeys = true;
};

// One binding of a widget's attribute ("value", "enabled", ...) to a key path
// of an observed object, usually a controller. Owned by the widget.
//
// Model to widget at every change of the value; widget to model when the
// widget commits (editing finished, toggled, activated), or at every change
// when continuous. Between the first keystroke and the commit the binding is
// an editor of its controller (and so of the controller's context): a save
// asks it to commit first. A value the transformer or validation refuses
// stays in the widget, the commit answers false and the error is presented
// on the widget's window.
class Binding : public QObject, public objectstore::ContextEditor
{
    Q_OBJECT

public:
    Binding(QWidget* widget, const QString& name, const QVariant& observed, const QString& keyPath,
            const BindingOptions& options);
    ~Binding() override;

    QWidget* widget() const { return m_widget; }
    QString name() const { return m_name; }
    QString keyPath() const { return m_keyPath; }
    const BindingOptions& options() const { return m_options; }
    QVariant observed() const;
    Controller* controller() const;

    // The value as last read from the model (a marker, nil, or a value).
    QVariant modelValue() const { return m_modelValue; }
    // What the binding gives the widget: the transformed value or a placeholder.
    QVariant displayedValue() const { return m_displayed; }
    // False when there is no single value to edit.
    bool isValueEditable() const { return m_valueEditable; }
    bool isEditing() const { return m_editing; }
    // The last refusal of a commit (null once a commit succeeds).
    Error lastError() const { return m_lastError; }

    bool commitEditing() override;
    void discardEditing() override;
    // Reads the model and shows it (not while an edit is pending).
    void refresh();

private slots:
    void widgetValueChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Push { User, Commit };
    void connectWidget();
    void beginEditing();
    void endEditing();
    // Sets the widget's value on the model; false (and the widget keeps its
    // value) when refused.
    bool push(const QVariant& widgetValue, Push reason);
    QVariant widgetValue() const;
    void show(const QVariant& value, bool isPlaceholder);
    void refuse(const Error& error, const QVariant& value, Push reason);
    QVariant transformed(const QVariant& value) const;
    std::shared_ptr<ValueTransformer> transformer() const;
    // A combo box's items come from its content and contentValues bindings;
    // its selection bindings are shown again over the new items.
    static void rebuildComboItems(QWidget* widget);

    QPointer<QWidget> m_widget;
    QString m_name;
    QVariant m_observed;
    QPointer<QObject> m_observedObject;
    bool m_observedIsObject = false;
    QString m_keyPath;
    BindingOptions m_options;
    KeyValueObservation m_observation;
    QVariant m_modelValue;
    QVariant m_displayed;
    bool m_displayedIsPlaceholder = false;
    bool m_valueEditable = true;
    bool m_editing = false;
    bool m_updating = false;
    QPointer<QObject> m_editorHost;
    Error m_lastError;
    QVariant m_lastRefused;
};

// Binds `name` of `widget` to `keyPath` of `observed` and shows its value at
// once. Binding a name again replaces the old binding, except "enabled"
// (all must be true) and "hidden" (any hides), which add up.
Binding* bind(QWidget* widget, const QString& name, QObject* observed, const QString& keyPath,
              const BindingOptions& options = {});
Binding* bind(QWidget* widget, const QString& name, const objectstore::ObjectRef& observed, const QString& keyPath,
              const BindingOptions& options = {});
// Removes every binding of `name` (an uncommitted edit is dropped).
void unbind(QWidget* widget, const QString& name);
// The binding of `name` (the first, for "enabled" and "hidden"), or null.
Binding* binding(const QWidget* widget, const QString& name);
QList<Binding*> bindings(const QWidget* widget);

} // namespace ui
