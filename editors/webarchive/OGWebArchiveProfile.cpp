/*
 * Builds one browser profile on the first call and keeps its settings equal to the web preferences
 * from then on. applyPreferences() rewrites the whole group of settings each time, so it serves
 * the first set-up, later changes and the settings of a single page alike.
 */
#include "editors/webarchive/OGWebArchiveProfile.h"

#include "platform/webarchive/WebPreferences.h"
#include "platform/webresource/OGWebResourceURLProtocol.h"

#include <QCoreApplication>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace OGWebArchiveProfile {

void applyPreferences(QWebEngineSettings* settings, const WebPreferences& preferences)
{
    // These switches are constants rather than preferences, so each call puts them back to off,
    // whatever the preferences hold.
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    settings->setAttribute(QWebEngineSettings::PrintElementBackgrounds, preferences.shouldPrintBackgrounds());
    settings->setFontFamily(QWebEngineSettings::StandardFont, preferences.standardFontFamily());
    settings->setFontFamily(QWebEngineSettings::FixedFont, preferences.fixedFontFamily());
    settings->setFontSize(QWebEngineSettings::DefaultFontSize, preferences.defaultFontSize());
    settings->setFontSize(QWebEngineSettings::DefaultFixedFontSize, preferences.defaultFixedFontSize());
}

QWebEngineProfile* sharedProfile()
{
    // The static's initialiser runs once, and later calls return the same pointer. The application
    // object owns the profile, so the pointer must not be used after that object is gone.
    static QWebEngineProfile* profile = [] {
        // No storage name: off the record.
        auto* made = new QWebEngineProfile(QCoreApplication::instance());
        made->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        made->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        made->setSpellCheckEnabled(false);
        OGWebResourceURLProtocol::installOnProfile(made);

        // The engine's own fonts are what the preferences fall back to and
        // what their reset restores; they are known only here.
        QWebEngineSettings* settings = made->settings();
        // Must come before applyPreferences(), which overwrites these same four settings; read
        // afterwards, the user's chosen fonts would pass for the engine's defaults.
        WebPreferences::setEngineDefaults({settings->fontFamily(QWebEngineSettings::StandardFont),
                                           settings->fontFamily(QWebEngineSettings::FixedFont),
                                           settings->fontSize(QWebEngineSettings::DefaultFontSize),
                                           settings->fontSize(QWebEngineSettings::DefaultFixedFontSize)});
        WebPreferences& preferences = WebPreferences::standardPreferences();
        applyPreferences(settings, preferences);
        // With `made` as the context object the connection ends with the profile, so the lambda
        // can't run on a deleted one.
        QObject::connect(&preferences, &WebPreferences::changed, made,
                         [made, &preferences] { applyPreferences(made->settings(), preferences); });
        return made;
    }();
    return profile;
}

} // namespace OGWebArchiveProfile
