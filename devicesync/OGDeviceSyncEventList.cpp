/*
 * Keeps events in order in a list and their object keys in a set for quick lookup; both must
 * change together, or a later append would refuse an absent object or queue one twice.
 */
#include "devicesync/OGDeviceSyncEventList.h"

bool OGDeviceSyncEventList::append(const OGDeviceSyncEvent& event)
{
    if (!keys.contains(event.objectKey())) {
        keys.insert(event.objectKey());
        events.append(event);
        return true;
    }
    if (event.type() == OGDeviceSyncEvent::InsertItem)
        for (OGDeviceSyncEvent& waiting : events)
            if (waiting.objectKey() == event.objectKey()) {
                waiting.setType(OGDeviceSyncEvent::InsertItem);
                break;
            }
    return false;
}

void OGDeviceSyncEventList::remove(const QString& key)
{
    // An unknown key ends here, sparing the list a scan.
    if (!keys.remove(key))
        return;
    events.removeIf([&](const OGDeviceSyncEvent& event) { return event.objectKey() == key; });
}

// The list must not be empty, as QList::takeFirst requires.
OGDeviceSyncEvent OGDeviceSyncEventList::takeFirst()
{
    OGDeviceSyncEvent event = events.takeFirst();
    keys.remove(event.objectKey());
    return event;
}

void OGDeviceSyncEventList::clear()
{
    events.clear();
    keys.clear();
}

void OGDeviceSyncEventList::prepend(const QList<OGDeviceSyncEvent>& front)
{
    if (front.isEmpty())
        return;
    OGDeviceSyncEventList merged;
    for (const OGDeviceSyncEvent& event : front)
        merged.append(event);
    // What is here is unique already: only the objects of `front` need
    // looking for, so a long list is not hashed anew.
    merged.events.reserve(merged.events.size() + events.size());
    for (const OGDeviceSyncEvent& event : std::as_const(events)) {
        // With front [A, B] and [B, C] here, the result is [A, B, C]; if the later B is an insert,
        // append makes the front's B one too.
        if (!merged.keys.contains(event.objectKey()))
            merged.events.append(event);
        else if (event.type() == OGDeviceSyncEvent::InsertItem)
            merged.append(event);
    }
    // merged.keys holds only the keys from front, so the old keys must stay.
    keys.unite(merged.keys);
    events = std::move(merged.events);
}
