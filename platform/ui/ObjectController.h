#pragma once

#include "platform/ui/Controller.h"
#include "platform/ui/KeyValue.h"

#include "platform/objectstore/ChangeSet.h"

#include <QMetaObject>
#include <QPointer>
#include <map>
#include <vector>

namespace ui {

// A controller of one content: a stored object, a QObject, or a map of
// values (a sheet's "parameters"). Its keys: `content` and `selection`;
// `selection.<key>` reads the content's key (Marker::NoSelection without
// content, Marker::NotApplicable when the content lacks the key) and setting
// it sets the content's key. A list as content stands for several selected
// objects: `selection.<key>` answers their common value or
// Marker::MultipleValues, and setting it sets every one of them.
//
// Stored content that its context deletes or invalidates is dropped, so no
// field keeps showing (or writing to) an object that is gone.
class ObjectController : public Controller
{
    Q_OBJECT
    Q_PROPERTY(QVariant content READ content WRITE setContent NOTIFY contentChanged)

public:
    explicit ObjectController(QObject* parent = nullptr);
    ~ObjectController() override;

    // nil, an ObjectRef, a QObject pointer, a QVariantMap or a list of these.
    QVariant content() const;
    void setContent(const QVariant& content);
    void setContentObject(const objectstore::ObjectRef& object) { setContent(QVariant::fromValue(object)); }
    void setContentQObject(QObject* object) { setContent(KeyValue::fromObject(object)); }
    // The content's elements: none, the content, or each element of a list.
    QVariantList selectedObjects() const;

    // Without one set, the context of stored content is used.
    void setManagedObjectContext(objectstore::ManagedObjectContext* context) override;

    QVariant valueForKeyPath(QStringView keyPath) const override;
    void setValueForKeyPath(QStringView keyPath, const QVariant& value) override;
    bool validateValueForKeyPath(QStringView keyPath, QVariant& value, Error* error) override;
    void addKeyPathObserver(const QString& keyPath) override;
    void removeKeyPathObserver(const QString& keyPath) override;

signals:
    void contentChanged();

private:
    void observeContent(const QString& keyPath);
    void contentDidChange();
    void watchContext();
    void objectsDidChange(const objectstore::ChangeSet& changes);
    void dropStoredContent(const std::function<bool(const objectstore::ObjectRef&)>& gone);

    QVariant m_content;
    // A QObject content is held weakly and dropped when it goes.
    QPointer<QObject> m_contentObject;
    bool m_contentIsObject = false;
    bool m_contextSetExplicitly = false;
    QPointer<objectstore::ManagedObjectContext> m_watchedContext;
    QMetaObject::Connection m_contextChanges;
    QMetaObject::Connection m_contextDestroyed;
    std::map<QString, std::vector<KeyValueObservation>> m_observations;
};

} // namespace ui
