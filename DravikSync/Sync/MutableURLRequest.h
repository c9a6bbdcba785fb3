#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariantMap>

// An HTTP request under construction: method, URL, headers in the order they
// were set, body and time-out. The builders make the JSON, XML and form
// requests of the sync protocol.
class MutableURLRequest
{
public:
    MutableURLRequest() = default;
    explicit MutableURLRequest(const QUrl& url) : m_url(url) {}

    static MutableURLRequest postRequestForURL(const QUrl& url, const QString& json);
    static MutableURLRequest postRequestForURLWithXml(const QUrl& url, const QString& xml);
    // GET (the default method), POST and PUT with a form body. Keys and values
    // are escaped as application/x-www-form-urlencoded, each pair followed by "&".
    static MutableURLRequest requestWithURL(const QUrl& url, const QVariantMap& params);
    static MutableURLRequest postRequestForURL(const QUrl& url, const QVariantMap& params);
    static MutableURLRequest putRequestForURL(const QUrl& url, const QVariantMap& params);

    // The form text of `params`: "key=value&" per pair, both escaped.
    static QByteArray formText(const QVariantMap& params);
    // application/x-www-form-urlencoded escaping of one key or value: everything
    // but letters, digits and "-._*" is %XX (UTF-8), a space is "+".
    static QByteArray formEncode(const QString& value);
    // One path segment, percent-encoded so that "/", "+", "@", "?" and "%" stay
    // inside it.
    static QString percentEncodePathSegment(const QString& segment);
    // `base` with a query of `pairs` in their order, keys and values form-encoded.
    static QUrl urlWithQuery(const QString& base, const QList<QPair<QString, QString>>& pairs);

    const QUrl& url() const { return m_url; }
    void setURL(const QUrl& url) { m_url = url; }
    const QByteArray& httpMethod() const { return m_method; }
    void setHTTPMethod(const QByteArray& method) { m_method = method; }
    const QByteArray& httpBody() const { return m_body; }
    void setHTTPBody(const QByteArray& body) { m_body = body; }
    // Seconds; 0 leaves the network layer's default.
    double timeoutInterval() const { return m_timeout; }
    void setTimeoutInterval(double seconds) { m_timeout = seconds; }

    // Replaces a header of the same name (case-insensitive) in place.
    void setValue(const QByteArray& value, const QByteArray& header);
    QByteArray valueForHTTPHeaderField(const QByteArray& header) const;
    const QList<QPair<QByteArray, QByteArray>>& allHTTPHeaderFields() const { return m_headers; }

    // "Authorization: Basic <Base64 of user:password in UTF-8>".
    void addAuthenticationForUsername(const QString& username, const QString& password);

    // A curl command line for the log. Basic credentials, a password in the URL
    // and password members of JSON and form bodies never appear in it.
    QString description(const QDateTime& now = QDateTime::currentDateTime()) const;

    // The request for the network layer: URL, headers, time-out, no caching.
    QNetworkRequest networkRequest() const;

private:
    static MutableURLRequest withBody(const QUrl& url, const QByteArray& method, const QByteArray& contentType,
                                      const QByteArray& body);

    QUrl m_url;
    QByteArray m_method = "GET";
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_body;
    double m_timeout = 0;
};
