#pragma once

#include "DravikSync/DravikSyncExport.h"
#include "platform/core/Error.h"

#include <QVariantMap>

class JSONWebCommand;

// An optional observer of a web command; both messages arrive on the main thread.
class DRAVIKSYNC_EXPORT JSONWebCommandDelegate
{
public:
    virtual ~JSONWebCommandDelegate() = default;
    virtual void webCommandCompletedWithResult(JSONWebCommand* command, const QVariantMap& result)
    {
        Q_UNUSED(command);
        Q_UNUSED(result);
    }
    virtual void webCommandFailedWithError(JSONWebCommand* command, const Error& error)
    {
        Q_UNUSED(command);
        Q_UNUSED(error);
    }
};
