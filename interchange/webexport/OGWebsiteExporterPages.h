#pragma once

#include "platform/core/Error.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <expected>

class OGItem;

// The pages of the website export: one per item, filled from the template of
// the item's kind ("OGNote", "OGImage", "OGPDFArchive", "OGPassword",
// "OGSerialNumber", "OGWebArchive", "OGWebBookmark") and written with its data
// files into the item's folder. Runs on the exporter's worker thread, on
// items of the worker's context.
//
// Every page is well-formed XHTML: values are encoded for element text and
// attribute values alike, characters XML does not allow are dropped, links
// are made only to http, https, mailto and ftp URLs, and nothing from the
// library's content can run as script in a page.
class OGWebsiteExporterPages
{
public:
    // Template paths by name: every "*.tmpl" file below `folder` (a file
    // path or a ":/" resource path) under its relative path without the
    // extension.
    static QHash<QString, QString> templateTableForFolder(const QString& folder);

    explicit OGWebsiteExporterPages(QHash<QString, QString> templatesByName);
    const QHash<QString, QString>& templatesByName() const { return m_templatesByName; }

    // Writes the item's page (and data files) into `directory`, answering the
    // page's file name. A password item needs `exportPassword`.
    std::expected<QString, Error> exportItem(OGItem& item, const QString& directory,
                                             const QString& exportPassword) const;

    // The item's name without diacritics, lower-cased, a space as "-", "."
    // as "_", only ASCII letters and digits besides, at most 128 characters;
    // the uuid when nothing is left; then "." and `extension`.
    static QString sanitizedFilenameForItem(const OGItem& item, const QString& extension);
    static QString sanitizedFilename(const QString& name, const QString& uuid, const QString& extension);

    // Text for element content and attribute values: "&", "<", ">", '"' and
    // "'" as references, a line break as "<br />", characters XML does not
    // allow dropped.
    static QString stringByEncodingEntitiesInString(const QString& string);
    // Empty "<i></i>" and "<b></b>" removed, "<br></br>" as "<br />" (or "<br>").
    static QString stringByCleaningUpHTMLString(const QString& html, bool wantXHTML);
    // The values at the key paths of the item ("tags.name", "label.name" and
    // attribute names); missing ones are the empty string.
    static QVariantMap dictionaryByEvaluatingKeyPaths(const QStringList& keyPaths, const OGItem& item,
                                                      bool encodeEntities);
    // An encoded link to `url` for http, https, mailto and ftp URLs; for any
    // other the encoded text alone.
    static QString linkForURLString(const QString& url);
    // The page (well-formed XHTML) without scripts, frames, plug-ins, event
    // attributes and links of other schemes than the ones above; an error
    // when the page cannot be parsed as XML.
    static std::expected<QString, Error> stringByRemovingActiveContent(const QString& xhtml);

private:
    std::expected<QString, Error> readTemplate(const QString& name) const;
    std::expected<QString, Error> fillAndWrite(const QString& templateName, const QVariantMap& variables,
                                               const QString& directory, const QString& pageName) const;

    std::expected<QString, Error> exportImageArchive(OGItem& item, const QString& directory) const;
    std::expected<QString, Error> exportNote(OGItem& item, const QString& directory) const;
    std::expected<QString, Error> exportPDFArchive(OGItem& item, const QString& directory) const;
    std::expected<QString, Error> exportPasswordPage(OGItem& item, const QString& directory,
                                                     const QString& exportPassword) const;
    std::expected<QString, Error> exportAttributesPage(OGItem& item, const QString& directory,
                                                       const QString& templateName) const;

    QHash<QString, QString> m_templatesByName;
};
