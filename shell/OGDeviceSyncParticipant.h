#pragma once

// Device sync as one of the services that start with the library and stop
// at quit: started (when device sync is switched on) after the main window
// exists, so that a session saves the window's context before it begins.
void OGInstallDeviceSyncParticipant();
