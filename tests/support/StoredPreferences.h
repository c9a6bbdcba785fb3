#pragma once

#include "platform/core/UserDefaults.h"
#include "support/ExternalProcess.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

// The application's stored preferences as Python's plistlib reads the file,
// handed over as JSON (data values as their UTF-8 text, dates as plistlib
// prints them); empty when there is no file.
inline QJsonObject storedPreferences()
{
    const QString path = UserDefaults::standardUserDefaults().filePath();
    if (!QFile::exists(path))
        return {};
    const QByteArray json = pythonOutput(
        QStringLiteral(
            "import json,plistlib,sys\n"
            "d=plistlib.load(open(sys.argv[1],'rb'))\n"
            "print(json.dumps({k:(v if not isinstance(v,bytes) else v.decode()) for k,v in d.items()},default=str))"),
        {}, {path});
    return QJsonDocument::fromJson(json).object();
}
