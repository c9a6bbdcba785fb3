#pragma once

#include "platform/core/Error.h"
#include "platform/richtext/AttributedString.h"
#include "platform/richtext/DocumentAttributes.h"

#include <QByteArray>
#include <QHash>
#include <expected>
#include <functional>
#include <optional>

// Reads RTF as common programs write it: font and colour tables, code pages
// (\ansicpg, \fcharset) with \'hh escapes, \u with \ucN fallbacks, HYPERLINK
// fields as links, paragraph formatting, list tables, \pict pictures (hex or
// \bin) as image attachments and RTFD attachment references. Groups and
// control words it does not know are skipped.
//
// Input is untrusted: any byte sequence gives a result or an Error, in time
// linear in its length. Groups nested deeper than maximumDepth are skipped
// whole; a truncated file gives what was read before the end.
class RtfReader
{
public:
    static constexpr int maximumDepth = 256;

    struct Document
    {
        AttributedString text;
        DocumentAttributes attributes;
    };

    struct File
    {
        QString name; // as the package spells it
        QByteArray contents;
    };
    // The file of an RTFD that an attachment reference names: its contents,
    // nothing when the package holds no such file, or an error that ends the
    // reading. Asked only for the files the text refers to.
    using FileLoader = std::function<std::expected<std::optional<File>, Error>(const QString& name)>;

    // `files` are the other files of an RTFD, by name, for its attachment references.
    static std::expected<Document, Error> read(const QByteArray& rtf, const QHash<QString, QByteArray>& files = {});
    static std::expected<Document, Error> read(const QByteArray& rtf, const FileLoader& files);

    // Whether the bytes look like RTF (they start with "{\rtf" after white space).
    static bool isRtf(const QByteArray& bytes);
};
