#pragma once

// The iCloud component's updates, as the store manager forwards them. No part
// of the program installs one yet; with none, starting and stopping do nothing.
class OGCloudSyncManager
{
public:
    virtual ~OGCloudSyncManager() = default;
    virtual void startCloudUpdates() {}
    virtual void stopCloudUpdates() {}
};
