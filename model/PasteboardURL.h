#pragma once

#include <QString>
#include <QUrl>
#include <optional>

class QMimeData;

// Reading a URL and its title from a pasteboard (drag or clipboard data), as
// the item kinds that are made from URLs need it.
namespace PasteboardURL {

// The pasteboard types of the classic URL and URL-name flavours.
inline const QString URLType = QStringLiteral("public.url");
inline const QString URLNameType = QStringLiteral("public.url-name");

enum Option : unsigned {
    // A one-line string whose scheme is a known one also counts as a URL.
    AllowStringURLs = 1,
    // A file URL is replaced by the string URL when there is one.
    PreferStringURLOverFileURL = 2
};

// The pasteboard's URL, and in `title` its title when the pasteboard has one
// (else `title` is cleared); none when the pasteboard holds no URL.
std::optional<QUrl> URLFromPasteboard(const QMimeData* mimeData, unsigned options, QString* title = nullptr);

// Whether `scheme` (any case) is one this desktop opens, the string-URL test
// of option 1: one the application opens itself, one listed in the
// "OGAdditionalURLSchemes" preference (["rdar"] unless set), or one the
// desktop has a handler for. Schemes found once are remembered for the process.
bool isKnownScheme(const QString& scheme);
// For tests: forgets the remembered schemes and reads the preference again.
void resetKnownSchemes();

} // namespace PasteboardURL
