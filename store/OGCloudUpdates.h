#pragma once

// The shared-folder sync's updates, as the store manager forwards them. Start-up
// installs none; with none, starting and stopping do nothing.
class OGCloudUpdates
{
public:
    virtual ~OGCloudUpdates() = default;
    virtual void startCloudUpdates() {}
    virtual void stopCloudUpdates() {}
};
