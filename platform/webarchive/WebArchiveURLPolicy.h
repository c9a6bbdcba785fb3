#pragma once

#include <QString>
#include <QUrl>

// Which URLs can become a web archive, and which should rather become a
// bookmark. Used by the web archive item, the drop handler, the new-archive
// sheet and scripting.
namespace WebArchiveURLPolicy {

// True for an http or https URL (any letter case) with a host, and for a file
// URL naming an existing file whose MIME type a web view shows as a page
// (canShowMIMETypeAsHTML). False for no URL, no scheme and any other scheme.
bool canInitWithURL(const QUrl& url);

// True for pages of the platform maker's online media store, which only make
// sense live: dynamic pages under a first path segment "WebObjects" on
// apple.com or any of its sub-domains, and any page on itunes.apple.com or its
// regional front geo.itunes.apple.com. Only http and https URLs qualify.
bool prefersBookmarkForURL(const QUrl& url);

// Whether a page of this MIME type is laid out as a document (HTML, XHTML,
// XML and SVG, plain and other text, web archives); images, PDF and other
// binary types are not.
bool canShowMIMETypeAsHTML(const QString& mimeType);

} // namespace WebArchiveURLPolicy
