#include "editors/OGEditViewController.h"

#include "platform/objectstore/ManagedObject.h"
#include "platform/ui/ObjectController.h"

#include <QHash>

// Placeholder: the registry, the commands and highlighting follow.

namespace {

QHash<QString, OGEditViewController::Factory>& factories()
{
    static QHash<QString, OGEditViewController::Factory> table;
    return table;
}

QVariantList& testingRegistry()
{
    static QVariantList entries;
    return entries;
}

} // namespace

void OGEditViewController::registerControllerClass(const QString& className, Factory factory)
{
    factories().insert(className, std::move(factory));
}

QVariantList OGEditViewController::registry()
{
    return testingRegistry();
}

void OGEditViewController::setRegistryForTesting(const QVariantList& entries)
{
    testingRegistry() = entries;
}

QString OGEditViewController::editViewControllerKindForObjects(const QList<objectstore::ObjectRef>& objects)
{
    if (objects.isEmpty())
        return QStringLiteral("NoSelection");
    if (objects.size() > 1)
        return QStringLiteral("MultipleSelection");
    return {};
}

QString OGEditViewController::editViewControllerKindForObject(const objectstore::ObjectRef& object)
{
    return editViewControllerKindForObjects({object});
}

QVariantMap OGEditViewController::editViewConfigurationDictionaryForKind(const QString& kind)
{
    for (const QVariant& entry : registry())
        if (entry.toMap().value(QStringLiteral("ControllerKind")).toString() == kind)
            return entry.toMap();
    return {};
}

OGEditViewController* OGEditViewController::editViewControllerWithKind(const QString& kind)
{
    Q_UNUSED(kind);
    return nullptr;
}

QList<OGEditViewController*> OGEditViewController::loadAllRegisteredEditViewControllers()
{
    return {};
}

QStringList OGEditViewController::searchTermsFromSearchString(const QString& searchString, int minimumTermLength,
                                                              bool diacriticInsensitive)
{
    Q_UNUSED(searchString);
    Q_UNUSED(minimumTermLength);
    Q_UNUSED(diacriticInsensitive);
    return {};
}

OGEditViewController::OGEditViewController(const QVariantMap& configuration, QObject* parent) : OGViewController(parent)
{
    applyConfiguration(configuration);
}

OGEditViewController::OGEditViewController(const QString& kind, QObject* parent)
    : OGViewController(parent), m_editorKind(kind)
{
    setIdentifier(QStringLiteral("com.orlenwick.varnoth.OGEditViewController.%1").arg(kind));
}

OGEditViewController::~OGEditViewController() = default;

void OGEditViewController::applyConfiguration(const QVariantMap& configuration)
{
    m_editorKind = configuration.value(QStringLiteral("ControllerKind")).toString();
    setIdentifier(QStringLiteral("com.orlenwick.varnoth.OGEditViewController.%1").arg(m_editorKind));
    m_toolbarConfigurationName = configuration.value(QStringLiteral("ToolbarConfigurationName")).toString();
    m_supportsPrinting = configuration.value(QStringLiteral("SupportsPrinting")).toBool();
}

objectstore::ObjectRef OGEditViewController::controllerContent() const
{
    return m_objectController ? ui::KeyValue::toStored(m_objectController->content()) : nullptr;
}

void OGEditViewController::setControllerContent(const objectstore::ObjectRef& object)
{
    for (const QPointer<ui::ObjectController>& controller : m_objectControllers) {
        if (!controller || ui::KeyValue::toStored(controller->content()) == object)
            continue;
        willChangeContent(object, controller);
        controller->setManagedObjectContext(object ? object->context() : nullptr);
        controller->setContentObject(object);
        didChangeContentForController(controller);
    }
}

void OGEditViewController::clearControllerContent()
{
    for (const QPointer<ui::ObjectController>& controller : m_objectControllers)
        if (controller)
            controller->setContent({});
}

void OGEditViewController::registerObjectController(ui::ObjectController* controller)
{
    if (controller && !m_objectControllers.contains(controller))
        m_objectControllers.append(controller);
}

void OGEditViewController::unregisterObjectController(ui::ObjectController* controller)
{
    m_objectControllers.removeAll(controller);
}

QList<ui::ObjectController*> OGEditViewController::objectControllers() const
{
    QList<ui::ObjectController*> controllers;
    for (const QPointer<ui::ObjectController>& controller : m_objectControllers)
        if (controller)
            controllers.append(controller);
    return controllers;
}

void OGEditViewController::setObjectController(ui::ObjectController* controller)
{
    m_objectController = controller;
}

void OGEditViewController::markAsFlagged() {}
void OGEditViewController::changeLabel(QObject* sender)
{
    Q_UNUSED(sender);
}
void OGEditViewController::exportItem() {}
void OGEditViewController::openInExternalViewer() {}
void OGEditViewController::copyURIRepresentation() {}
void OGEditViewController::printDocument() {}
void OGEditViewController::clearHighlightedSearchTermsAction() {}

bool OGEditViewController::canExport() const
{
    return controllerContent() != nullptr;
}

bool OGEditViewController::canOpenInExternalViewer() const
{
    return false;
}

bool OGEditViewController::canCopyURIRepresentation() const
{
    return controllerContent() != nullptr;
}

void OGEditViewController::highlightSearchTermsFromSearchString(const QString& searchString)
{
    Q_UNUSED(searchString);
}

void OGEditViewController::willChangeContent(const objectstore::ObjectRef& content, ui::ObjectController* controller)
{
    Q_UNUSED(content);
    Q_UNUSED(controller);
}

void OGEditViewController::didChangeContentForController(ui::ObjectController* controller)
{
    Q_UNUSED(controller);
}

bool OGEditViewController::shouldAutosaveForModifiedPropertyName(const QString& propertyName,
                                                                 const QString& entityName) const
{
    Q_UNUSED(entityName);
    return propertyName == QLatin1String("dateModified");
}

bool OGEditViewController::performAction(const QString& action, QObject* sender)
{
    return OGViewController::performAction(action, sender);
}

bool OGEditViewController::validateItem(ui::ValidatedItem& item)
{
    return OGViewController::validateItem(item);
}

void OGEditViewController::viewDidLoad()
{
    if (m_initialViewSize.isNull() && view())
        m_initialViewSize = view()->size();
    registerObjectController(m_objectController);
}
