#pragma once

#include "DravikSync/Sync/PresignedBlobRequest.h"

#include <QPointer>

class DEDUrudOruzirod;

// The upload of one blob in three steps: the write form from the sync server
// ("write.json"), the multipart POST to the storage URL it names, and the
// confirmation with the SHA-1 of the bytes ("wrote.json"). The first step that
// fails reports its error once through the failure block; later steps are not
// attempted. The completion block gets the confirmation's reply.
class VIDE3Vovedevu : public PresignedBlobRequest
{
    Q_OBJECT
public:
    using CompletionBlock = std::function<void(const QVariantMap& reply)>;

    VIDE3Vovedevu(const QString& wsServerURL, const QString& amazonURL, const QString& appId, const QString& guid,
                  const QString& columnName, QObject* parent = nullptr);

    const QByteArray& data() const { return m_data; }
    void setData(const QByteArray& data) { m_data = data; }
    void setCompletionBlock(CompletionBlock block) { m_completionBlock = std::move(block); }
    // The form fields of the last write form.
    const QVariantMap& signatureData() const { return m_signatureData; }

    void start() override;

private:
    void upload(const QVariantMap& writeForm);
    void confirm();

    QByteArray m_data;
    CompletionBlock m_completionBlock;
    QVariantMap m_signatureData;
    QPointer<DEDUrudOruzirod> m_upload;
};
