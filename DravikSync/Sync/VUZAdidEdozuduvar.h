#pragma once

#include "platform/core/Error.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>

#include <QNetworkReply>

// One plain request to a presigned storage URL (GET here, DELETE in
// RURUvevUrizeza), its whole reply kept in memory. A status from 200 to 299
// completes with the bytes; any other fails in the domain "Error" with the
// status as code. Every chunk received goes out as
// VUZAdidEdozuduvarDidDownloadData on the default notification centre.
// Destroying a running transfer cancels it without calling a block.
class VUZAdidEdozuduvar : public QObject
{
    Q_OBJECT
public:
    static inline const QString DidDownloadDataNotification = QStringLiteral("VUZAdidEdozuduvarDidDownloadData");
    static inline const QString BytesDownloadedKey = QStringLiteral("WHIBytesDownloaded");
    static inline const QString TotalBytesKey = QStringLiteral("WHITotalBytes");
    static inline const QString ErrorDomain = QStringLiteral("Error");
    static constexpr double TimeoutInterval = 180.0;

    using CompletionBlock = std::function<void(const QByteArray& data)>;
    using FailureBlock = std::function<void(const Error& error)>;

    static std::unique_ptr<VUZAdidEdozuduvar> downloadUrl(const QUrl& url)
    {
        return std::make_unique<VUZAdidEdozuduvar>(url);
    }
    explicit VUZAdidEdozuduvar(const QUrl& url, QObject* parent = nullptr);
    ~VUZAdidEdozuduvar() override;

    const QUrl& url() const { return m_url; }
    const QByteArray& data() const { return m_data; }
    int statusCode() const { return m_statusCode; }
    // From the reply's length; negative when it gave none.
    qint64 expectedBytes() const { return m_expectedBytes; }
    bool isRunning() const { return m_reply; }
    void setCompletionBlock(CompletionBlock block) { m_completionBlock = std::move(block); }
    void setFailureBlock(FailureBlock block) { m_failureBlock = std::move(block); }

    void start();

protected:
    virtual QByteArray httpMethod() const { return QByteArrayLiteral("GET"); }

private:
    void didReceiveResponse();
    void didReceiveData();
    void didFinish();
    void dropConnection();

    QUrl m_url;
    QByteArray m_data;
    QPointer<QNetworkReply> m_reply;
    int m_statusCode = 0;
    qint64 m_expectedBytes = -1;
    CompletionBlock m_completionBlock;
    FailureBlock m_failureBlock;
};
