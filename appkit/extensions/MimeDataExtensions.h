#pragma once

#include "platform/richtext/AttributedString.h"

#include <QStringList>
#include <optional>

class QMimeData;

// The rich-text types read from the clipboard and drops, in the order tried:
// our flat RTFD, RTF (under the names Linux programs use), HTML, plain text.
QStringList readableRichTextTypes();
bool canReadAttributedString(const QMimeData* data);

// The text of the first readable type. A type whose data cannot be read
// (damaged RTF, say) gives way to the next; nothing readable gives nothing.
// Plain text takes `plainTextAttributes`.
std::optional<AttributedString> attributedStringFromMimeData(const QMimeData* data,
                                                             const TextAttributes& plainTextAttributes = {});
