#pragma once

#include <QHash>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <optional>

// The page title of a URL that is open in a running web browser, so that a
// new bookmark or web archive can be named after it.
//
// No browser on this desktop can be asked for its open pages by script (the
// platform did it with an AppleScript run against the scriptable browsers),
// so queryRunningBrowsersForOpenPages() finds none and the mapper answers no
// names. The rest of the contract stands, so that a source of titles can be
// added by overriding that one operation.
//
// Main thread only.
class OGURLToNameMapper
{
public:
    // The user default that switches the mapper off; registered as YES on first use.
    static inline const QString EnabledDefaultsKey = QStringLiteral("OGURLToNameMapperEnabled");

    static OGURLToNameMapper& sharedURLToNameMapper();
    // For tests: the next sharedURLToNameMapper() makes a new one.
    static void resetSharedURLToNameMapper();

    OGURLToNameMapper();
    virtual ~OGURLToNameMapper() = default;

    // nameForURLString of the URL's absolute text.
    std::optional<QString> nameForURL(const QUrl& url);
    // The title recorded for exactly this URL text; nothing while the mapper
    // is switched off (then the browsers are not asked).
    std::optional<QString> nameForURLString(const QString& urlString);

    // Titles by URL text, asked for once and kept until the application
    // stops being the active one.
    const QHash<QString, QString>& namesByURL();
    // Drops the titles, so that the next request asks the browsers again.
    void applicationDidResignActive();

protected:
    // The pages open in the running browsers, each a record with the text
    // fields "name" (the page title) and "url"; nothing when the browsers
    // could not be asked (the next request tries again). None here.
    virtual std::optional<QVariantList> queryRunningBrowsersForOpenPages();

private:
    std::optional<QHash<QString, QString>> m_namesByURL;
};
