// Items of each kind made in the running application's library, with content
// their edit windows can show: a PDF archive with the test's pages, a web
// archive with one page, an image archive with a PNG, a bookmark with its
// address. The tests that open every kind of window start from these.
#pragma once

#include "support/ImageFixtures.h"

#include "mainwindow/OGMainWindowController.h"
#include "model/OGBlob.h"
#include "model/OGImageArchive.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGPDFArchive.h"
#include "model/OGWebArchive.h"
#include "model/OGWebArchiveBlob.h"
#include "platform/imaging/ImageType.h"
#include "platform/webarchive/WebArchive.h"

#include <QByteArray>
#include <QString>

struct LibraryItem
{
    // The entity: "Note", "PDFArchive", "WebArchive", "ImageArchive",
    // "Password", "SerialNumber" or "WebBookmark".
    QString kind;
    QString name;
    // A PDF archive's document.
    QByteArray pdf;
    // A note's comments, when it has any.
    QString comments;
};

// Makes the item and saves the library: archives straight in the context
// (the library window makes them from files), the other kinds as the
// library window's New menu does. Null when it could not be made or saved.
inline objectstore::ObjectRef makeLibraryItem(OGMainWindowController& library, const LibraryItem& wanted)
{
    auto* context = library.managedObjectContext();
    objectstore::ObjectRef made;
    if (wanted.kind == QLatin1String("PDFArchive")) {
        auto archive = std::dynamic_pointer_cast<OGPDFArchive>(context->insertNewObject(wanted.kind));
        if (!archive)
            return nullptr;
        archive->setName(wanted.name);
        archive->blob()->setData(wanted.pdf);
        made = archive;
    } else if (wanted.kind == QLatin1String("WebArchive")) {
        auto archive = std::dynamic_pointer_cast<OGWebArchive>(context->insertNewObject(wanted.kind));
        if (!archive)
            return nullptr;
        archive->setName(wanted.name);
        const QByteArray html = "<!doctype html><title>" + wanted.name.toHtmlEscaped().toUtf8() + "</title><p>"
                                + wanted.name.toHtmlEscaped().toUtf8() + ", a web page</p>";
        const WebArchive page(WebResource(html, QStringLiteral("https://example.org/page.html"),
                                          QStringLiteral("text/html"), QStringLiteral("utf-8")));
        if (!archive->webArchiveBlob()->setWebArchive(page))
            return nullptr;
        made = archive;
    } else if (wanted.kind == QLatin1String("ImageArchive")) {
        auto archive = std::dynamic_pointer_cast<OGImageArchive>(context->insertNewObject(wanted.kind));
        if (!archive)
            return nullptr;
        archive->setName(wanted.name);
        archive->setImageType(ImageType::PNG);
        archive->blob()->setData(writtenByQt(twoColourImage(64, 48), "png"));
        made = archive;
    } else {
        made = library.addNewObjectForEntityName(wanted.kind, false);
        if (made) {
            made->setValue(u"name", wanted.name);
            if (wanted.kind == QLatin1String("WebBookmark"))
                made->setValue(u"URLString", QStringLiteral("https://example.org/bookmarked"));
            if (wanted.kind == QLatin1String("Note") && !wanted.comments.isEmpty())
                made->setValue(u"comments", wanted.comments);
        }
    }
    if (!made || !context->save())
        return nullptr;
    return made;
}
