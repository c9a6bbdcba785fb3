/*
 * Makes modules from configuration maps and keeps each one's entered values as a single
 * QVariantMap, the content of its object controller. Setting or removing a value copies that map,
 * changes the copy and puts it back whole; the controller's change notice then makes the module
 * emit parametersChanged and canCreateItemChanged. The view is built on the first call of view()
 * and handed over to the parent that takes it. The base class accepts nothing from the pasteboard
 * and prefills nothing, which leaves both to subclasses.
 */
#include "helper/OGQuickInputModule.h"

#include "helper/HelperLogging.h"
#include "helper/OGQuickInputBookmarkModule.h"
#include "helper/OGQuickInputImageArchiveModule.h"
#include "helper/OGQuickInputNoteModule.h"
#include "helper/OGQuickInputPasswordModule.h"
#include "helper/OGQuickInputSerialNumberModule.h"
#include "helper/OGQuickInputWebArchiveModule.h"
#include "platform/ui/Images.h"
#include "platform/ui/ObjectController.h"

#include <QMimeData>
#include <QWidget>

namespace quickinputmodule {

// Gives every module class the one signature that Maker stores; the class must be constructible
// from a configuration alone.
template <class Module> std::unique_ptr<OGQuickInputModule> make(const QVariantMap& configuration)
{
    return std::make_unique<Module>(configuration);
}

// The keys are compared exactly with the configuration's "PrincipalClass". A new module class
// needs an entry here, or its configuration yields no module. The table is built on the first
// call.
const QHash<QString, OGQuickInputModule::Maker>& makers()
{
    static const QHash<QString, OGQuickInputModule::Maker> all{
        {QStringLiteral("OGQuickInputModule"), make<OGQuickInputModule>},
        {QStringLiteral("OGQuickInputNoteModule"), make<OGQuickInputNoteModule>},
        {QStringLiteral("OGQuickInputBookmarkModule"), make<OGQuickInputBookmarkModule>},
        {QStringLiteral("OGQuickInputWebArchiveModule"), make<OGQuickInputWebArchiveModule>},
        {QStringLiteral("OGQuickInputImageArchiveModule"), make<OGQuickInputImageArchiveModule>},
        {QStringLiteral("OGQuickInputPasswordModule"), make<OGQuickInputPasswordModule>},
        {QStringLiteral("OGQuickInputSerialNumberModule"), make<OGQuickInputSerialNumberModule>},
    };
    return all;
}

} // namespace quickinputmodule

std::unique_ptr<OGQuickInputModule>
OGQuickInputModule::quickInputModuleWithConfigurationDictionary(const QVariantMap& configuration)
{
    QString className = configuration.value(PrincipalClassKey).toString();
    if (className.isEmpty())
        className = QStringLiteral("OGQuickInputModule");
    // For an unknown class value() returns an empty std::function, which tests as false.
    const auto maker = quickinputmodule::makers().value(className);
    if (!maker) {
        qCWarning(lcHelper).noquote() << "no Quick Input module of the class" << className;
        return nullptr;
    }
    return maker(configuration);
}

OGQuickInputModule::OGQuickInputModule(const QVariantMap& configuration, QObject* parent)
    : QObject(parent), m_configuration(configuration), m_objectController(new ui::ObjectController(this))
{
    // Set before the connection below, so the initial empty map emits no signals from this object.
    m_objectController->setContent(QVariantMap{});
    // Whoever changes the values (a field's binding, a prefill), the panel
    // hears it: the create button follows them.
    connect(m_objectController, &ui::Controller::keyPathChanged, this, [this](const QString& keyPath) {
        if (keyPath != u"content")
            return;
        emit parametersChanged();
        emit canCreateItemChanged();
    });
}

// m_ownedView keeps pointing at the view even after a container has taken it. Without the release
// its destructor would delete a view that the container has deleted or still holds.
OGQuickInputModule::~OGQuickInputModule()
{
    // A view that a container took (and may have deleted) is the
    // container's; ours only while it has no parent.
    if (!m_view || m_view->parent())
        (void)m_ownedView.release();
}

QString OGQuickInputModule::identifier() const
{
    return m_configuration.value(IdentifierKey).toString();
}

QString OGQuickInputModule::name() const
{
    return m_configuration.value(NameKey).toString();
}

QString OGQuickInputModule::entityName() const
{
    return m_configuration.value(EntityNameKey).toString();
}

QIcon OGQuickInputModule::image() const
{
    const QString icon = m_configuration.value(IconKey).toString();
    return icon.isEmpty() ? QIcon() : ui::Images::named(icon);
}

QWidget* OGQuickInputModule::view()
{
    if (!m_view) {
        // loadView is virtual, so it is called here and not in the constructor, where a subclass's
        // override would not run yet.
        m_ownedView.reset(loadView());
        m_view = m_ownedView.get();
    }
    return m_view;
}

QWidget* OGQuickInputModule::loadView()
{
    return new QWidget;
}

// Returns a copy: changes to it reach the module only through the setters.
QVariantMap OGQuickInputModule::parameters() const
{
    return m_objectController->content().toMap();
}

void OGQuickInputModule::setParameter(const QString& key, const QVariant& value)
{
    QVariantMap current = parameters();
    // Setting an equal value emits nothing, so a field that writes back what it was just given
    // causes no further change. The test for the key matters for an invalid value: value() returns
    // the same for a missing key, and the new key would be lost.
    if (current.contains(key) && current.value(key) == value)
        return;
    // Keys are taken whole: "blob.data" is one key, not a path.
    current.insert(key, value);
    m_objectController->setContent(current);
}

void OGQuickInputModule::removeParameter(const QString& key)
{
    QVariantMap current = parameters();
    // Removing a key that is not there leaves the content alone and emits nothing.
    if (current.remove(key) > 0)
        m_objectController->setContent(current);
}

// Replaces the whole map: keys missing from the new one are gone, not kept.
void OGQuickInputModule::setParameters(const QVariantMap& parameters)
{
    m_objectController->setContent(parameters);
}

bool OGQuickInputModule::commitEditing()
{
    return m_objectController->commitEditing();
}

bool OGQuickInputModule::canPrefillWithPasteboard(const QMimeData*, bool* shouldSelect) const
{
    // The caller may pass null when it does not need this answer; otherwise it is written even
    // though the result is false.
    if (shouldSelect)
        *shouldSelect = false;
    return false;
}

void OGQuickInputModule::prefillWithPasteboard(const QMimeData*, QString*, QString*) {}

QString OGQuickInputModule::pasteboardString(const QMimeData* pasteboard)
{
    return pasteboard && pasteboard->hasFormat(QStringLiteral("text/plain")) ? pasteboard->text() : QString();
}

void OGQuickInputModule::resetParameters()
{
    // One replacement of the content, not a removal key by key, so no half-cleared state is seen.
    setParameters({});
}
