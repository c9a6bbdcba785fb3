/*
 * Finds the title of an open page by its URL text. A lookup first checks the user default, then
 * goes to namesByURL(), which turns the queried page records into a hash and keeps it until
 * applicationDidResignActive() drops it. The query defined here returns an empty list, so titles
 * appear only when a subclass overrides it.
 */
#include "foundation/OGURLToNameMapper.h"

#include "platform/core/SharedInstance.h"
#include "platform/core/UserDefaults.h"

#include <memory>

namespace {

constinit SharedInstance<OGURLToNameMapper> sharedMapper;

} // namespace

OGURLToNameMapper& OGURLToNameMapper::sharedURLToNameMapper()
{
    return *sharedMapper.get([] { return std::make_unique<OGURLToNameMapper>(); });
}

void OGURLToNameMapper::resetSharedURLToNameMapper()
{
    sharedMapper.reset();
}

OGURLToNameMapper::OGURLToNameMapper()
{
    UserDefaults::standardUserDefaults().registerDefaults({{EnabledDefaultsKey, true}});
}

std::optional<QString> OGURLToNameMapper::nameForURL(const QUrl& url)
{
    return nameForURLString(url.toString(QUrl::FullyEncoded));
}

std::optional<QString> OGURLToNameMapper::nameForURLString(const QString& urlString)
{
    if (!UserDefaults::standardUserDefaults().boolForKey(EnabledDefaultsKey))
        return std::nullopt;
    const auto& names = namesByURL();
    const auto found = names.constFind(urlString);
    if (found == names.constEnd())
        return std::nullopt;
    return *found;
}

const QHash<QString, QString>& OGURLToNameMapper::namesByURL()
{
    // Static because callers receive a reference. It is returned without setting m_namesByURL, so
    // a failed query is repeated on the next call.
    static const QHash<QString, QString> none;
    if (m_namesByURL)
        return *m_namesByURL;
    const auto pages = queryRunningBrowsersForOpenPages();
    if (!pages)
        return none;
    QHash<QString, QString> names;
    for (const QVariant& page : *pages) {
        const QVariantMap record = page.toMap();
        const QString name = record.value(QStringLiteral("name")).toString();
        const QString url = record.value(QStringLiteral("url")).toString();
        // Two windows on the same page: the first one listed names it.
        if (!name.isEmpty() && !url.isEmpty() && !names.contains(url))
            names.insert(url, name);
    }
    // An empty hash is kept too: a query that succeeded without pages is not repeated until the
    // titles are dropped.
    m_namesByURL = std::move(names);
    return *m_namesByURL;
}

void OGURLToNameMapper::applicationDidResignActive()
{
    // References returned earlier by namesByURL() to the stored hash are invalid after this.
    m_namesByURL.reset();
}

std::optional<QVariantList> OGURLToNameMapper::queryRunningBrowsersForOpenPages()
{
    return QVariantList();
}
