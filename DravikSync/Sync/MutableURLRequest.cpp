/*
 * Turns parameters or ready text into HTTP requests, then renders them for the log and for Qt's
 * network layer. The static builders convert their input to bytes and pass through withBody, which
 * sets method, type, length and body together. Headers sit in one ordered list, searched without
 * regard to case. description and networkRequest take a snapshot of that state, so headers,
 * credentials and time-out must be set before either is called.
 */
#include "DravikSync/Sync/MutableURLRequest.h"

#include "DravikSync/Sync/JSONCoding/CJSONDataSerializer.h"
#include "DravikSync/Sync/JSONCoding/CJSONDeserializer.h"
#include "DravikSync/TarnquistLib/DataExtensions.h"

#include <QLocale>

MutableURLRequest MutableURLRequest::withBody(const QUrl& url, const QByteArray& method, const QByteArray& contentType,
                                              const QByteArray& body)
{
    MutableURLRequest request(url);
    request.setHTTPMethod(method);
    request.setValue(contentType, "Content-Type");
    // Counts bytes, not characters: the callers encode to UTF-8 first, so a body of one "é" gives
    // 2.
    request.setValue(QByteArray::number(body.size()), "Content-Length");
    request.setHTTPBody(body);
    return request;
}

MutableURLRequest MutableURLRequest::postRequestForURL(const QUrl& url, const QString& json)
{
    return withBody(url, "POST", "application/json", json.toUtf8());
}

MutableURLRequest MutableURLRequest::postRequestForURLWithXml(const QUrl& url, const QString& xml)
{
    return withBody(url, "POST", "application/xml", xml.toUtf8());
}

// The parameters travel in the body even though this is a GET; urlWithQuery is the one that puts
// them in the URL. An empty map gives an empty body and a Content-Length of 0.
MutableURLRequest MutableURLRequest::requestWithURL(const QUrl& url, const QVariantMap& params)
{
    return withBody(url, "GET", "application/x-www-form-urlencoded", formText(params));
}

MutableURLRequest MutableURLRequest::postRequestForURL(const QUrl& url, const QVariantMap& params)
{
    return withBody(url, "POST", "application/x-www-form-urlencoded", formText(params));
}

MutableURLRequest MutableURLRequest::putRequestForURL(const QUrl& url, const QVariantMap& params)
{
    return withBody(url, "PUT", "application/x-www-form-urlencoded", formText(params));
}

QByteArray MutableURLRequest::formEncode(const QString& value)
{
    // Escaped in full: a "+" or "&" in a password must reach the server as itself.
    QByteArray encoded = value.toUtf8().toPercentEncoding("-._*", "~", '%');
    // Must come after the escaping. By then a literal "+" is already "%2B" and a literal "%20" is
    // "%2520", so only real spaces match: "a b+c" becomes "a%20b%2Bc", then "a+b%2Bc".
    encoded.replace("%20", "+");
    return encoded;
}

QByteArray MutableURLRequest::formText(const QVariantMap& params)
{
    QByteArray text;
    // QVariantMap iterates in key order, so the same parameters give the same text however they
    // were inserted. {b: 2, a: 1} gives "a=1&b=2&".
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        text += formEncode(it.key());
        text += '=';
        text += formEncode(it.value().toString());
        text += '&';
    }
    return text;
}

QString MutableURLRequest::percentEncodePathSegment(const QString& segment)
{
    // Unlike formEncode, a space stays "%20", because "+" means a space only in form data: "a/b c"
    // becomes "a%2Fb%20c". The encoded bytes are plain ASCII, so Latin-1 loses nothing.
    return QString::fromLatin1(segment.toUtf8().toPercentEncoding());
}

QUrl MutableURLRequest::urlWithQuery(const QString& base, const QList<QPair<QString, QString>>& pairs)
{
    QByteArray query;
    for (const auto& [key, value] : pairs) {
        // Here "&" only separates pairs, with none at the end as in formText. The test holds even
        // for an empty first key and value, since that pair still adds "=".
        if (!query.isEmpty())
            query += '&';
        query += formEncode(key) + '=' + formEncode(value);
    }
    QUrl url(base);
    // Replaces a query that base already had. The text is escaped already, and strict mode keeps
    // Qt from repairing it as it would loosely typed input.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

void MutableURLRequest::setValue(const QByteArray& value, const QByteArray& header)
{
    for (auto& [name, existing] : m_headers)
        if (name.compare(header, Qt::CaseInsensitive) == 0) {
            // Only the value changes: the header keeps its position and the spelling it was first
            // set with.
            existing = value;
            return;
        }
    m_headers.append({header, value});
}

QByteArray MutableURLRequest::valueForHTTPHeaderField(const QByteArray& header) const
{
    for (const auto& [name, value] : m_headers)
        if (name.compare(header, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

void MutableURLRequest::addAuthenticationForUsername(const QString& username, const QString& password)
{
    // Both values go into one arg call, so a "%2" inside the username is not taken for a
    // placeholder, as it would be with chained calls.
    const QString credentials = Tarnquist::base64Encoding(QStringLiteral("%1:%2").arg(username, password).toUtf8());
    setValue("Basic " + credentials.toLatin1(), "Authorization");
}

namespace {

const QString redacted = QStringLiteral("<redacted>");

bool isSecretKey(const QString& key)
{
    // Matches anywhere in the key, so "new_password" and "passwordConfirmation" count as well.
    return key.contains(QLatin1String("password"), Qt::CaseInsensitive);
}

QVariant redactJSON(const QVariant& value)
{
    if (value.typeId() == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        // A secret key loses its whole value, even a nested map or list; other values are searched
        // recursively. The map is a copy, so the caller's data keeps its passwords.
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = isSecretKey(it.key()) ? QVariant(redacted) : redactJSON(it.value());
        return map;
    }
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        for (QVariant& element : list)
            element = redactJSON(element);
        return list;
    }
    return value;
}

// The body as the log shows it: password members of sign-up, log-in and
// password-change bodies are replaced, like the Basic credentials.
QString loggedBody(const QByteArray& body, const QByteArray& contentType)
{
    if (contentType.startsWith("application/x-www-form-urlencoded")) {
        QByteArray shown;
        for (const QByteArray& pair : body.split('&')) {
            // formText ends with "&", so split yields an empty last piece, which would otherwise
            // be logged as a stray "&".
            if (pair.isEmpty())
                continue;
            const qsizetype equals = pair.indexOf('=');
            const QByteArray key = equals < 0 ? pair : pair.left(equals);
            // The key is decoded for the test only and logged as it was sent. "a=1&password=x&" is
            // shown as "a=1&password=<redacted>&", and a bare "password" also gains the marker.
            shown += isSecretKey(QString::fromUtf8(QByteArray::fromPercentEncoding(key)))
                         ? key + '=' + redacted.toLatin1() + '&'
                         : pair + '&';
        }
        return QString::fromUtf8(shown);
    }
    if (contentType.startsWith("application/json")) {
        // The JSON is parsed and written out again, so the logged text may differ from the sent
        // bytes in spacing or member order.
        if (const auto parsed = dictionaryWithJSONData(body)) {
            if (const auto rewritten = CJSONDataSerializer::serializer().serializeObject(redactJSON(*parsed)))
                return QString::fromUtf8(*rewritten);
        }
    }
    return QString::fromUtf8(body);
}

} // namespace

QString MutableURLRequest::description(const QDateTime& now) const
{
    QString text = QStringLiteral("%1\nRequest\n-------\ncurl -X %2")
                       .arg(QLocale().toString(now, QLocale::ShortFormat), QString::fromLatin1(m_method));
    for (const auto& [name, value] : m_headers) {
        QString shown = QString::fromUtf8(value);
        // The log must never carry the account's password.
        if (name.compare("Authorization", Qt::CaseInsensitive) == 0 && value.startsWith("Basic "))
            shown = QStringLiteral("Basic <redacted>");
        text += QStringLiteral(" -H '%1: %2'").arg(QString::fromUtf8(name), shown);
    }
    text += QStringLiteral(" '%1'").arg(m_url.toString(QUrl::RemovePassword | QUrl::FullyEncoded));
    // The body is shown for these methods only, so the form body of a requestWithURL GET is left
    // out of the log line.
    if (m_method == "POST" || m_method == "PUT" || m_method == "PATCH")
        text += QStringLiteral(" -d '%1'").arg(loggedBody(m_body, valueForHTTPHeaderField("Content-Type")));
    return text;
}

QNetworkRequest MutableURLRequest::networkRequest() const
{
    // QNetworkRequest holds neither method nor body, so the caller has to hand httpMethod and
    // httpBody to the network layer itself.
    QNetworkRequest request(m_url);
    for (const auto& [name, value] : m_headers)
        request.setRawHeader(name, value);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Qt takes whole milliseconds, so 2.5 seconds becomes 2500.
    if (m_timeout > 0)
        request.setTransferTimeout(int(m_timeout * 1000));
    return request;
}
