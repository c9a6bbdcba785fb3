#pragma once

#include "devicesync/OGDeviceSyncEvent.h"

#include <QList>
#include <QSet>
#include <QString>

// An ordered list of events in which each object appears once: the changes
// collected for the next session, those set aside, and the session's own.
struct OGDeviceSyncEventList
{
    QList<OGDeviceSyncEvent> events;
    QSet<QString> keys;

    bool contains(const OGDeviceSyncEvent& event) const { return keys.contains(event.objectKey()); }
    qsizetype size() const { return events.size(); }
    bool isEmpty() const { return events.isEmpty(); }

    // False when the object already waits here; an insert then still makes
    // the waiting event an insert, since the device may lack the object.
    bool append(const OGDeviceSyncEvent& event);
    void remove(const QString& key);
    OGDeviceSyncEvent takeFirst();
    void clear();
    // `front` ahead of what is here; an object in both keeps its place in front.
    void prepend(const QList<OGDeviceSyncEvent>& front);
};
