#pragma once

#include "platform/core/NotificationCenter.h"
#include "platform/ui/ObjectController.h"

// An object controller that lets go of the stored object it shows as soon as
// a merge from another context is about to delete it, before any field can
// read the deleted object's values.
class OGObjectController : public ui::ObjectController
{
    Q_OBJECT

public:
    explicit OGObjectController(QObject* parent = nullptr);
    explicit OGObjectController(const QVariant& content, QObject* parent = nullptr);
    ~OGObjectController() override;

private:
    void contentWillBeDeleted(const Notification& notification);

    NotificationCenter::Token m_willMergeDeletedObservation;
};
