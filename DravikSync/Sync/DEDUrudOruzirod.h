#pragma once

#include "DravikSync/Sync/MutableURLRequest.h"
#include "platform/core/Error.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <functional>
#include <optional>

#include <QNetworkReply>

// One multipart/form-data POST of a blob to a presigned storage URL: the form
// fields of the write form, then the bytes as the part "file". A reply of 400
// or more fails (domain "com.draviksync", the status as code) once, as soon as
// its status arrives. Progress goes out as DEDUrudOruzirodDidUploadData on the
// default notification centre with every write. Runs on the main thread.
class DEDUrudOruzirod : public QObject
{
    Q_OBJECT
public:
    static inline const QString DidUploadDataNotification = QStringLiteral("DEDUrudOruzirodDidUploadData");
    static inline const QString BytesUploadedKey = QStringLiteral("WHIBytesUploaded");
    static inline const QString TotalBytesKey = QStringLiteral("WHITotalBytes");
    static inline const QString ErrorDomain = QStringLiteral("com.draviksync");
    static inline const QByteArray FixedBoundary = QByteArrayLiteral("0xKhTmLbOuNdArY");
    static constexpr double TimeoutInterval = 240.0;

    using CompletionBlock = std::function<void()>;
    using FailureBlock = std::function<void(const Error& error)>;

    DEDUrudOruzirod(const QString& url, const QByteArray& data, QObject* parent = nullptr);
    // Cancels a running transfer.
    ~DEDUrudOruzirod() override;

    const QString& url() const { return m_url; }
    const QByteArray& dataToSend() const { return m_dataToSend; }
    // Fields sent before the file, in key order; none is a different body form.
    const std::optional<QVariantMap>& formFields() const { return m_formFields; }
    void setFormFields(const std::optional<QVariantMap>& fields) { m_formFields = fields; }
    const QString& guid() const { return m_guid; }
    void setGuid(const QString& guid) { m_guid = guid; }
    void setCompletionBlock(CompletionBlock block) { m_completionBlock = std::move(block); }
    void setFailureBlock(FailureBlock block) { m_failureBlock = std::move(block); }

    const QByteArray& data() const { return m_data; }
    int statusCode() const { return m_statusCode; }
    qint64 bytesUploaded() const { return m_bytesUploaded; }
    qint64 bytesToUpload() const { return m_bytesToUpload; }
    qint64 progress() const { return m_progress; }
    bool isRunning() const { return m_reply; }

    // Both blocks must be set (OGException otherwise).
    void start();
    // Stops the transfer; no block is called.
    void cancel();

    MutableURLRequest fileUploadRequestForUrl(const QString& url, const QByteArray& data) const;
    // The fixed boundary, unless the bytes or a field hold it: then a random
    // one that they do not hold, so that no part ends early.
    static QByteArray boundaryFor(const QByteArray& data, const std::optional<QVariantMap>& fields);

    // What a write callback does (megabyte log, properties, notification);
    // public so that the reporting can be checked without a network.
    void didSendBodyData(qint64 totalBytesWritten, qint64 totalBytesExpectedToWrite);

private:
    void didReceiveResponse();
    void didFinish();
    void fail(const Error& error);
    void dropConnection();

    QString m_url;
    QByteArray m_dataToSend;
    std::optional<QVariantMap> m_formFields;
    QString m_guid;
    CompletionBlock m_completionBlock;
    FailureBlock m_failureBlock;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_data;
    int m_statusCode = 0;
    bool m_failureReported = false;
    qint64 m_bytesUploaded = 0;
    qint64 m_bytesToUpload = 0;
    qint64 m_progress = 0;
};
