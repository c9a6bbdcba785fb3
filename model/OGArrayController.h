#pragma once

#include "platform/ui/ArrayController.h"

#include "platform/core/NotificationCenter.h"

// The array controller of the items list: the shared one, plus the choice of
// fetching without the request's sort (the list's own order applies), and
// dropping deleted objects as soon as a context listener announces a merge
// that deletes them, before the merge reaches any object.
class OGArrayController : public ui::ArrayController
{
    Q_OBJECT

public:
    explicit OGArrayController(QList<objectstore::ObjectRef> content = {}, QObject* parent = nullptr);
    ~OGArrayController() override;

    bool usesSortDescriptorsWhenFetching() const { return m_usesSortDescriptorsWhenFetching; }
    void setUsesSortDescriptorsWhenFetching(bool uses) { m_usesSortDescriptorsWhenFetching = uses; }
    // Without sorting when fetching, the request's sort descriptors are left
    // out and the controller's own order applies.
    std::expected<void, Error> fetchWithRequest(const objectstore::FetchRequest& request, bool merge) override;

private:
    void removeDeletedObjects(const Notification& notification);

    bool m_usesSortDescriptorsWhenFetching = true;
    NotificationCenter::Token m_willMergeDeletedObservation;
};
