#pragma once

#include "platform/scripting/OGManagedScriptElementDescription.h"

#include <QHash>
#include <QList>
#include <memory>

// The element descriptions of one scriptable class, by scripting key and by
// entity name. Editable until a container takes it; after that
// setElements() raises "OGManagedScriptContainerNotEditable", and its
// element descriptions are frozen with it.
class OGManagedScriptContainerDescription
{
public:
    using ElementRef = std::shared_ptr<OGManagedScriptElementDescription>;
    static inline const QString NotEditableException = QStringLiteral("OGManagedScriptContainerNotEditable");

    explicit OGManagedScriptContainerDescription(const QList<ElementRef>& elements = {});
    static std::shared_ptr<OGManagedScriptContainerDescription> scriptContainerDescription();
    static std::shared_ptr<OGManagedScriptContainerDescription>
    scriptContainerDescriptionWithElements(const QList<ElementRef>& elements);

    bool isEditable() const { return m_editable; }
    // Turning it off also freezes every element description: a container
    // keys its cache by their scripting keys and entity names.
    void setEditable(bool editable);

    // Later descriptions replace earlier ones with the same key or entity name.
    void setElements(const QList<ElementRef>& elements);
    QList<ElementRef> elements() const { return m_elementsByScriptingKey.values(); }
    const QHash<QString, ElementRef>& elementsByScriptingKey() const { return m_elementsByScriptingKey; }
    const QHash<QString, ElementRef>& elementsByEntityName() const { return m_elementsByEntityName; }

private:
    bool m_editable = true;
    QHash<QString, ElementRef> m_elementsByScriptingKey;
    QHash<QString, ElementRef> m_elementsByEntityName;
};
