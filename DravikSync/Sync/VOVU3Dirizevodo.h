#pragma once

#include "DravikSync/Sync/PresignedBlobRequest.h"

// Reads one blob back: the read URL from the sync server ("read.json"), then a
// GET of it. The completion block gets the bytes; failures of either step go
// to the failure block unchanged, with no retry.
class VOVU3Dirizevodo : public PresignedBlobRequest
{
    Q_OBJECT
public:
    using CompletionBlock = std::function<void(const QByteArray& data)>;

    VOVU3Dirizevodo(const QString& wsServerURL, const QString& appId, const QString& guid, const QString& columnName,
                    QObject* parent = nullptr);

    void setCompletionBlock(CompletionBlock block) { m_completionBlock = std::move(block); }
    void start() override;

private:
    CompletionBlock m_completionBlock;
};
