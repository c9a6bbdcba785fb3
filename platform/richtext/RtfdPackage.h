#pragma once

#include "platform/core/Error.h"
#include "platform/richtext/RtfReader.h"

#include <QByteArray>
#include <QString>
#include <expected>

// RTFD: rich text with its attachments. On disk a folder holding "TXT.rtf"
// and one file per attachment, which the RTF names in
// {{\NeXTGraphic name \width.. \height..}\'ac} groups.
//
// Flat form, for storing an RTFD in one blob: a zip archive (deflated,
// UTF-8 names) whose top level holds exactly the files of the folder,
// "TXT.rtf" first. This is a stored format: readers must keep accepting it.
// On reading, an archive whose only top-level entry is a folder holding
// "TXT.rtf" (a zipped "Name.rtfd" folder, as device sync sends notes) is
// accepted too.
class RtfdPackage
{
public:
    static inline const QString TextFileName = QStringLiteral("TXT.rtf");

    // Writes the folder at `path`, replacing whatever is there only once the new folder is complete.
    static std::expected<void, Error> writeFolder(const AttributedString& text, const QString& path,
                                                  const DocumentAttributes& document = {});
    static std::expected<RtfReader::Document, Error> readFolder(const QString& path);

    static QByteArray flatData(const AttributedString& text, const DocumentAttributes& document = {});
    static std::expected<RtfReader::Document, Error> readFlatData(const QByteArray& data);
    static bool isFlatData(const QByteArray& data);
};
