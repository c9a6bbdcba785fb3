#pragma once

#include "model/OGArrayController.h"

#include <QSet>

// The array controller behind the main window's lists: it keeps its rows
// sorted while the values its sort descriptors read change. The re-sorts are
// the shared controller's, one per event-loop turn however many values
// changed, at once when editing ends and after undo or redo. This class adds
// what the lists rely on besides: setting the descriptors it already has does
// not re-sort, and changes its own rearranging causes schedule nothing.
class OGSortedArrayController : public OGArrayController
{
    Q_OBJECT

public:
    explicit OGSortedArrayController(QList<objectstore::ObjectRef> content = {}, QObject* parent = nullptr);

    // Watches "arrangedObjects.<key>" for each descriptor's key; sorts again
    // only when the descriptors differ from the current ones.
    void setSortDescriptors(QList<objectstore::SortDescriptor> descriptors) override;
    void rearrangeObjects() override;

    bool isRearrangingObjects() const { return m_rearrangingObjects; }
    // The key paths, "arrangedObjects.<sort key>", whose changes re-sort.
    const QSet<QString>& observedKeyPaths() const { return m_observedKeyPaths; }
    bool isScheduledRearrangeObjectsPending() const { return isRearrangePending(); }

protected:
    void arrangedKeysDidChange() override;

private:
    QSet<QString> m_observedKeyPaths;
    bool m_rearrangingObjects = false;
};
