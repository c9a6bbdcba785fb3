#pragma once

#include "model/OGLabel.h"
#include "model/OGManagedObjectContext.h"

#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/SortDescriptor.h"

#include <QObject>
#include <memory>
#include <optional>

class OGManagedObjectContextListener;
class QMimeData;

inline const QString OGLabelPboardType = QStringLiteral("OGLabelPboardType");

// The ordered list of colour labels for menus, editors and scripting, the
// default labels of a new library and a label's pasteboard form. Used on the
// main thread. Observe the list through labelsChanged().
class OGLabelManager : public QObject
{
    Q_OBJECT

public:
    static inline const QString HasPopulatedDefaultLabelsKey =
        QStringLiteral("OGLabelManagerHasPopulatedDefaultLabels");

    static OGLabelManager& sharedManager();
    // For tests: destroys the shared manager; the next call makes a new one.
    static void resetSharedManager();
    // Where the default labels come from ("OGDefaultLabels.plist"); tests point it elsewhere.
    static void setDefaultLabelsPath(const QString& path);
    static QString defaultLabelsPath();

    OGManagedObjectContext* managedObjectContext() const { return m_context.get(); }
    OGManagedObjectContextListener* managedObjectContextListener() const { return m_listener.get(); }
    static QList<objectstore::SortDescriptor> sortDescriptors();
    objectstore::FetchRequest fetchRequest() const;

    // Every label, by display index and then name; nullopt when the fetch failed.
    std::optional<QList<std::shared_ptr<OGLabel>>> labels();
    void invalidateLabels();
    // Inserts the default labels once per library.
    void populateDefaultLabels();

    // The caller declares the type first (mimeData->setData(OGLabelPboardType, {})).
    bool writeLabel(const std::shared_ptr<OGLabel>& label, QMimeData* mimeData) const;
    std::shared_ptr<OGLabel> labelFromPasteboard(const QMimeData* mimeData,
                                                 objectstore::ManagedObjectContext* context) const;

signals:
    void labelsChanged();

private:
    OGLabelManager();
    ~OGLabelManager() override;
    friend struct std::default_delete<OGLabelManager>;

    void contextObjectsDidChange(const objectstore::ChangeSet& changes);

    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<OGManagedObjectContextListener> m_listener;
    std::optional<QList<std::shared_ptr<OGLabel>>> m_labels;
};
