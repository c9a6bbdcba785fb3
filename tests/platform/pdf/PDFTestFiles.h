#pragma once

// PDF files for the view's and the editor's tests: text pages written by
// Qt's PDF writer, a small hand-written file with link annotations, and
// protected copies made by qpdf.

#include "support/ExternalProcess.h"
#include "support/PDFFixtures.h"

#include <QFile>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QStringList>

namespace pdffixtures {

struct Page
{
    QStringList lines;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    // Draw a filled square too, so that the page has an image-like area.
    bool square = false;
};

// Writes the pages (A5, text in 14 pt DejaVu Sans, one line every 30 points
// from the top) and answers the file's bytes.
inline QByteArray writeTextPDF(const QString& path, const QList<Page>& pages, const QString& title = {})
{
    {
        QPdfWriter writer(path);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("varnoth tests"));
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A5), pages.value(0).orientation, QMarginsF()));
        QPainter painter(&writer);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
        for (int i = 0; i < pages.size(); ++i) {
            if (i > 0) {
                writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A5), pages.at(i).orientation, QMarginsF()));
                writer.newPage();
            }
            int y = 60;
            for (const QString& line : pages.at(i).lines) {
                painter.drawText(40, y, line);
                y += 30;
            }
            if (pages.at(i).square)
                painter.fillRect(QRect(40, y, 120, 80), QColor(40, 90, 160));
        }
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `count` pages; page n (1-based) reads "Page n", then the lines.
inline QList<Page> numberedPages(int count, const QStringList& lines = {})
{
    QList<Page> pages;
    for (int i = 1; i <= count; ++i)
        pages.append(Page{QStringList{QStringLiteral("Page %1").arg(i)} + lines});
    return pages;
}

// A two-page PDF (612 x 792 points) written by hand: page 1 shows "Links"
// and has one link annotation per URI, 100 x 20 points each, the first at
// (50, 100) from the top left and each next one 40 points lower, then one
// more link that goes to page 2.
inline QByteArray handWrittenLinkPDF(const QStringList& uris)
{
    QList<QByteArray> objects;
    const int firstAnnotation = 7;
    QByteArray annotRefs;
    for (int i = 0; i <= uris.size(); ++i)
        annotRefs += QByteArray::number(firstAnnotation + i) + " 0 R ";
    objects.append("<< /Type /Catalog /Pages 2 0 R >>");
    objects.append("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
                   "/Resources << /Font << /F1 6 0 R >> >> /Annots ["
                   + annotRefs + "] >>");
    objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> >> >>");
    const QByteArray content = "BT /F1 24 Tf 50 720 Td (Links) Tj ET";
    objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    objects.append("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const auto rect = [](int i) {
        const int top = 792 - 100 - 40 * i;
        return "[50 " + QByteArray::number(top - 20) + " 150 " + QByteArray::number(top) + "]";
    };
    for (int i = 0; i < uris.size(); ++i)
        objects.append("<< /Type /Annot /Subtype /Link /Rect " + rect(i) + " /Border [0 0 0] /A << /S /URI /URI ("
                       + uris.at(i).toLatin1() + ") >> >>");
    objects.append("<< /Type /Annot /Subtype /Link /Rect " + rect(int(uris.size()))
                   + " /Border [0 0 0] /Dest [4 0 R /XYZ 0 792 0] >>");

    return serializePDF(objects);
}

// A copy of `in` encrypted by qpdf with AES-256 and the given passwords and
// restrictions (e.g. --print=none --extract=n). Empty when qpdf failed.
inline QByteArray protectedCopy(const QString& in, const QString& out, const QString& user, const QString& owner,
                                const QStringList& restrictions)
{
    const ProcessResult tool =
        runProcess(QStringLiteral("qpdf"), QStringList{QStringLiteral("--encrypt"), user, owner, QStringLiteral("256")}
                                               + restrictions + QStringList{QStringLiteral("--"), in, out});
    if (!tool.ok())
        return {};
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// pdftotext's text of one page (1-based), or of the whole file.
inline QString pdftotext(const QString& path, int page = 0)
{
    QStringList arguments;
    if (page > 0)
        arguments << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    arguments << path << QStringLiteral("-");
    return QString::fromUtf8(runProcess(QStringLiteral("pdftotext"), arguments).out);
}

} // namespace pdffixtures
