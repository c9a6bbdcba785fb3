/*
 * Serves one sorted list of labels from a context of its own and fills a store that has none with
 * defaults. The list is fetched on first demand and kept until a change to a label in that context
 * drops it and emits labelsChanged; receivers then ask for the list again. The constructor sets up
 * the context and its listener before it requests the defaults, which wait until the store
 * services are configured. Labels travel over the pasteboard as object ID URIs and are resolved in
 * the receiver's context.
 */
#include "model/OGLabelManager.h"

#include "model/ModelLogging.h"
#include "model/OGManagedObjectContextListener.h"
#include "model/OGModelStoreServices.h"

#include "foundation/OGLog.h"
#include "foundation/StringExtensions.h"
#include "platform/core/PropertyList.h"
#include "platform/core/SharedInstance.h"
#include "platform/objectstore/EntityDescription.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QMimeData>
#include <QUrl>
#include <algorithm>

using namespace objectstore;

namespace {
// Constant-initialised, so it is usable from other static initialisers; the manager itself is
// built on the first call to sharedManager().
constinit SharedInstance<OGLabelManager> sharedLabelManager;
QString& defaultLabelsPathOverride()
{
    static QString path;
    return path;
}
} // namespace

OGLabelManager& OGLabelManager::sharedManager()
{
    return *sharedLabelManager.get([] { return std::unique_ptr<OGLabelManager>(new OGLabelManager()); });
}

void OGLabelManager::resetSharedManager()
{
    sharedLabelManager.reset();
}

void OGLabelManager::setDefaultLabelsPath(const QString& path)
{
    defaultLabelsPathOverride() = path;
}

QString OGLabelManager::defaultLabelsPath()
{
    // An empty override means the built-in resource, so setting an empty path goes back to it.
    if (!defaultLabelsPathOverride().isEmpty())
        return defaultLabelsPathOverride();
    return QStringLiteral(":/Resources/OGDefaultLabels.plist");
}

OGLabelManager::OGLabelManager()
    : m_context(std::make_unique<OGManagedObjectContext>(OGModelStoreServices::sharedCoordinator()))
{
    m_context->setMergePolicy(OGModelStoreServices::current().defaultMergePolicy);
    m_listener = std::make_unique<OGManagedObjectContextListener>(m_context.get(), this);
    m_listener->setAutosaveBehavior(1);
    connect(m_context.get(), &ManagedObjectContext::objectsDidChange, this, &OGLabelManager::contextObjectsDidChange);
    OGModelStoreServices::whenConfigured([this] { populateDefaultLabels(); }, this);
}

OGLabelManager::~OGLabelManager()
{
    // The listener was given a raw pointer to the context, so it is destroyed explicitly while the
    // context still exists, whatever order the members are declared in.
    m_listener.reset();
}

QList<SortDescriptor> OGLabelManager::sortDescriptors()
{
    // The name only breaks ties between equal indexes. It compares digits as numbers, so "Label 2"
    // comes before "Label 10".
    return {SortDescriptor(QStringLiteral("displayIndex"), true),
            SortDescriptor(QStringLiteral("name"), true, SortDescriptor::Comparator::LocalizedCaseInsensitiveNumeric)};
}

FetchRequest OGLabelManager::fetchRequest() const
{
    const auto& coordinator = m_context->coordinator();
    return FetchRequest(coordinator ? coordinator->model()->entity(OGLabel::EntityName) : nullptr);
}

std::optional<QList<std::shared_ptr<OGLabel>>> OGLabelManager::labels()
{
    // An empty optional means the labels could not be read, while an empty list means there are
    // none. A failure is not kept, so the next call tries again.
    if (!m_labels) {
        if (!m_context->coordinator())
            return std::nullopt;
        FetchRequest request = fetchRequest();
        request.sortDescriptors = sortDescriptors();
        auto fetched = m_context->fetchObjects(request);
        if (!fetched) {
            OGLog(lcModel(), QStringLiteral("Error fetching labels: %1").arg(fetched.error().debugDescription()));
            return std::nullopt;
        }
        QList<std::shared_ptr<OGLabel>> list;
        for (const auto& object : *fetched)
            if (auto label = std::dynamic_pointer_cast<OGLabel>(object))
                list.append(label);
        m_labels = list;
    }
    return m_labels;
}

void OGLabelManager::invalidateLabels()
{
    // The list is dropped before the signal, so a slot that calls labels() at once fetches the new
    // state.
    m_labels.reset();
    emit labelsChanged();
}

void OGLabelManager::contextObjectsDidChange(const ChangeSet& changes)
{
    // Without a kept list nothing can be out of date. After one signal no other follows from here
    // until someone has called labels() again.
    if (!m_labels)
        return;
    auto isLabel = [](const ObjectRef& object) {
        return object && object->entity() && object->entity()->name() == OGLabel::EntityName;
    };
    if (std::any_of(changes.inserted.begin(), changes.inserted.end(), isLabel)
        || std::any_of(changes.deleted.begin(), changes.deleted.end(), isLabel)
        || std::any_of(changes.updated.begin(), changes.updated.end(), isLabel)
        || std::any_of(changes.refreshed.begin(), changes.refreshed.end(), isLabel))
        invalidateLabels();
}

void OGLabelManager::populateDefaultLabels()
{
    if (!m_context->coordinator())
        return;
    const auto& services = OGModelStoreServices::current();
    const bool populated =
        services.metadataValueForKey && services.metadataValueForKey(HasPopulatedDefaultLabelsKey).toBool();
    FetchRequest request = fetchRequest();
    // Only whether a label exists matters, so counting can stop at one.
    request.fetchLimit = 1;
    auto existing = m_context->count(request);
    // The flag keeps the defaults from returning after the user has deleted every label. The count
    // covers a store that has labels but no flag, and a failed count also stops here rather than
    // risk duplicates.
    if (populated || !existing || *existing > 0)
        return;

    QVariantList entries;
    if (auto list = PropertyList::readFile(defaultLabelsPath());
        list && list->metaType() == QMetaType::fromType<QVariantList>())
        entries = list->toList();
    // Undo must not remove the default labels, so their insertion is not registered.
    m_context->disableUndoRegistration();
    qint32 index = 0;
    for (const QVariant& entry : entries) {
        const QVariantMap map = entry.toMap();
        auto label = std::dynamic_pointer_cast<OGLabel>(m_context->insertNewObject(OGLabel::EntityName));
        label->setName(map.value(QStringLiteral("name")).toString());
        if (map.contains(QStringLiteral("uuid")))
            label->setUuid(map.value(QStringLiteral("uuid")).toString());
        const QVariantList rgb = map.value(QStringLiteral("color")).toList();
        // With fewer than three components the label keeps the colour it got on insertion. A
        // fourth is ignored, as defaults are opaque.
        if (rgb.size() >= 3)
            label->setColor({rgb[0].toDouble(), rgb[1].toDouble(), rgb[2].toDouble(), 1.0});
        // The order in the file becomes the display order: the first entry gets 0, the second 1.
        label->setDisplayIndex(index++);
    }
    if (services.setMetadataValueForKey)
        services.setMetadataValueForKey(true, HasPopulatedDefaultLabelsKey);
    // Must run before undo registration is enabled again, so that the pending insertions are
    // processed while it is still off.
    m_context->processPendingChanges();
    m_context->enableUndoRegistration();
    (void)m_context->save();
}

bool OGLabelManager::writeLabel(const std::shared_ptr<OGLabel>& label, QMimeData* mimeData) const
{
    // The caller must have declared the label format on the data beforehand; otherwise nothing is
    // written and the result is false.
    if (!label || !mimeData || !mimeData->hasFormat(OGLabelPboardType))
        return false;
    mimeData->setData(OGLabelPboardType, label->objectID().uri().toString().toUtf8());
    return true;
}

std::shared_ptr<OGLabel> OGLabelManager::labelFromPasteboard(const QMimeData* mimeData,
                                                             ManagedObjectContext* context) const
{
    if (!mimeData || !context || !context->coordinator() || !mimeData->hasFormat(OGLabelPboardType))
        return nullptr;
    const auto id = context->coordinator()->objectIDForURI(QUrl(QString::fromUtf8(mimeData->data(OGLabelPboardType))));
    if (!id)
        return nullptr;
    // The label is looked up in the caller's context, not the manager's, so the result can be
    // related to the caller's objects. An ID that yields no object, or one that is no label, gives
    // null.
    auto object = context->existingObjectWithID(*id);
    return object ? std::dynamic_pointer_cast<OGLabel>(*object) : nullptr;
}
