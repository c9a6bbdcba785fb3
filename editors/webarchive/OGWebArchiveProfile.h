#pragma once

class QWebEngineProfile;
class QWebEngineSettings;
class WebPreferences;

// The browser profile every archive view shares: off the record (nothing of
// a saved page reaches the disk's caches or cookies), serving the archives'
// resources through the web resource scheme, blocking every other request,
// and with the page's own scripts, plug-ins and script windows off. The
// fonts and the print-backgrounds option follow the web preferences.
namespace OGWebArchiveProfile {

// Made on first use, after the application object; the scheme must have
// been registered before that object (OGWebResourceURLProtocol).
QWebEngineProfile* sharedProfile();

// Gives `settings` the fonts and printing option of `preferences`, with the
// page's scripts off.
void applyPreferences(QWebEngineSettings* settings, const WebPreferences& preferences);

} // namespace OGWebArchiveProfile
