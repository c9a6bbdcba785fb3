#pragma once

#include "platform/objectstore/Value.h"

#include <QList>
#include <QtPlugin>

// What a window controller answers so that the inspector panel can follow its
// window: the objects to show (empty for none), and a signal whenever they
// change. The library window hands over the selection of the list that last
// had the focus, an edit window its one item.
//
// The controller is a QObject that declares, in its own signals section,
//     void objectsForInspectorChanged() override;
// and names the interface with Q_INTERFACES(OGInspectorTarget); the panel
// finds it as the responder attached to the window.
class OGInspectorTarget
{
public:
    virtual ~OGInspectorTarget() = default;

    virtual QList<objectstore::ObjectRef> objectsForInspector() const = 0;

    // A signal of the adopting QObject.
    virtual void objectsForInspectorChanged() = 0;
};

#define OGInspectorTarget_iid "com.orlenwick.varnoth4.OGInspectorTarget"
Q_DECLARE_INTERFACE(OGInspectorTarget, OGInspectorTarget_iid)
