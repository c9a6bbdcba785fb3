#pragma once

#include "DravikSync/Sync/VIDE3Vovedevu.h"

// Deletes one blob: the delete URL from the sync server ("delete.json"), then a
// DELETE of it. The completion block gets the reply's bytes (usually none).
class VURU3Vuvadar : public VIDE3Vovedevu
{
    Q_OBJECT
public:
    using CompletionBlock = std::function<void(const QByteArray& data)>;

    VURU3Vuvadar(const QString& wsServerURL, const QString& appId, const QString& guid, const QString& columnName,
                 QObject* parent = nullptr);
    VURU3Vuvadar(const QString& wsServerURL, const QString& amazonURL, const QString& appId, const QString& guid,
                 const QString& columnName, QObject* parent = nullptr);

    void setCompletionBlock(CompletionBlock block) { m_completionBlock = std::move(block); }
    void start() override;

private:
    CompletionBlock m_completionBlock;
};
