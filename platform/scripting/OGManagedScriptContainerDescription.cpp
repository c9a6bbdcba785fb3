/*
 * Fills two look-up tables, by scripting key and by entity name, from one list of shared element
 * descriptions, and passes a freeze on to those elements. The tables keep the names as read at
 * insertion, so an element renamed afterwards stays under its old name until the tables are filled
 * again.
 */
#include "platform/scripting/OGManagedScriptContainerDescription.h"

#include "platform/core/OGException.h"

OGManagedScriptContainerDescription::OGManagedScriptContainerDescription(const QList<ElementRef>& elements)
{
    setElements(elements);
}

std::shared_ptr<OGManagedScriptContainerDescription> OGManagedScriptContainerDescription::scriptContainerDescription()
{
    return std::make_shared<OGManagedScriptContainerDescription>();
}

std::shared_ptr<OGManagedScriptContainerDescription>
OGManagedScriptContainerDescription::scriptContainerDescriptionWithElements(const QList<ElementRef>& elements)
{
    return std::make_shared<OGManagedScriptContainerDescription>(elements);
}

void OGManagedScriptContainerDescription::setEditable(bool editable)
{
    m_editable = editable;
    if (!editable) {
        // Both tables are walked, as one can hold an element that the other lost to a later
        // duplicate.
        for (const ElementRef& element : std::as_const(m_elementsByScriptingKey))
            element->setEditable(false);
        for (const ElementRef& element : std::as_const(m_elementsByEntityName))
            element->setEditable(false);
    }
}

void OGManagedScriptContainerDescription::setElements(const QList<ElementRef>& elements)
{
    if (!m_editable)
        throw OGException(NotEditableException, QString());
    // Clearing follows the check, so a refused call leaves both tables intact.
    m_elementsByScriptingKey.clear();
    m_elementsByEntityName.clear();
    for (const ElementRef& element : elements) {
        if (!element)
            continue;
        m_elementsByScriptingKey.insert(element->scriptingKey(), element);
        m_elementsByEntityName.insert(element->entityName(), element);
    }
}
