#pragma once

// The editor the edit-window tests put in their windows: the item's name in a
// line edit, through the editor's object controller, registered for notes
// under the kind and toolbar the real note editor has.

#include "editors/OGEditViewController.h"

#include "platform/ui/Binding.h"
#include "platform/ui/ObjectController.h"

#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

namespace EditWindowTestEditor {

inline const QString ClassName = QStringLiteral("EditWindowTestNameEditor");

class NameEditor : public OGEditViewController
{
public:
    explicit NameEditor(const QVariantMap& configuration) : OGEditViewController(configuration)
    {
        setObjectController(new ui::ObjectController(this));
    }

    QLineEdit* field() const { return m_field; }
    QWidget* initialFirstResponder() const override { return m_field; }

protected:
    QWidget* loadView() override
    {
        auto* view = new QWidget;
        auto* layout = new QVBoxLayout(view);
        m_field = new QLineEdit(view);
        m_field->setObjectName(QStringLiteral("nameField"));
        layout->addWidget(m_field);
        layout->addStretch();
        ui::bind(m_field, QStringLiteral("value"), objectController(), QStringLiteral("selection.name"));
        view->resize(420, 240);
        return view;
    }

private:
    QLineEdit* m_field = nullptr;
};

inline QVariantMap registryEntry(const QString& className = ClassName)
{
    return {
        {QStringLiteral("ControllerKind"), QStringLiteral("NoteEditor")},
        {QStringLiteral("EditableClasses"), QStringList{QStringLiteral("OGNote")}},
        {QStringLiteral("ControllerClassname"), className},
        {QStringLiteral("ToolbarConfigurationName"), QStringLiteral("OGEditorWindow")},
    };
}

// Registers the editor as the registry's only entry; false when the registry
// does not build controllers (the caller skips).
inline bool install()
{
    OGEditViewController::registerControllerClass(
        ClassName, [](const QVariantMap& configuration) { return new NameEditor(configuration); });
    OGEditViewController::setRegistryForTesting({registryEntry()});
    std::unique_ptr<OGEditViewController> probe(
        OGEditViewController::editViewControllerWithKind(QStringLiteral("NoteEditor")));
    return probe != nullptr;
}

} // namespace EditWindowTestEditor
