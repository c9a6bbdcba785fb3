#pragma once

#include "platform/core/Error.h"

#include <QObject>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class VUZAdidEdozuduvar;

// What the blob uploader, downloader and deleter share: the blob they name
// (application, object guid, attribute) and the request to the sync server
// for a presigned storage URL ("write.json", "read.json", "delete.json").
class PresignedBlobRequest : public QObject
{
    Q_OBJECT
public:
    using FailureBlock = std::function<void(const Error& error)>;

    PresignedBlobRequest(const QString& wsServerURL, const QString& amazonURL, const QString& appId,
                         const QString& guid, const QString& columnName, QObject* parent = nullptr);

    const QString& wsServerURL() const { return m_wsServerURL; }
    const QString& amazonURL() const { return m_amazonURL; }
    const QString& appId() const { return m_appId; }
    const QString& guid() const { return m_guid; }
    const QString& colname() const { return m_colname; }
    // Without credentials the request relies on the session cookie of earlier
    // authorised requests, and carries no authorisation header.
    const QString& email() const { return m_email; }
    void setEmail(const QString& email) { m_email = email; }
    const QString& password() const { return m_password; }
    void setPassword(const QString& password) { m_password = password; }
    void setFailureBlock(FailureBlock block) { m_failureBlock = std::move(block); }

    virtual void start() = 0;

    // "<server>/client_apps/<app>/blobs/<guid>/<column>/<leaf>", each segment percent-encoded.
    QUrl blobURL(const QString& leaf) const;

protected:
    // Sends the GET for `leaf` as a web command owned by this object.
    void requestPresignedURL(const QString& leaf, std::function<void(const QVariantMap& reply)> onReply,
                             std::function<void(const Error& error)> onFailure);
    void reportFailure(const Error& error) const;
    // The storage URL of a read or delete reply; nullopt (after reporting the
    // failure) when the reply names none.
    std::optional<QUrl> presignedURL(const QVariantMap& reply, const QString& leaf) const;
    // Hands the transfer the blocks and starts it; it lives as long as this object.
    void startTransfer(std::unique_ptr<VUZAdidEdozuduvar> transfer,
                       std::function<void(const QByteArray& data)> completion);
    // A reply without a usable "url".
    static Error malformedReply(const QString& leaf);

private:
    QString m_wsServerURL;
    QString m_amazonURL;
    QString m_appId;
    QString m_guid;
    QString m_colname;
    QString m_email;
    QString m_password;
    FailureBlock m_failureBlock;
};
