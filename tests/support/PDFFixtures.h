#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The file of a PDF whose objects are numbered from 1 in order (the first is
// the catalog), with an exact cross-reference table; `trailerExtra` goes into
// the trailer dictionary.
inline QByteArray serializePDF(const QList<QByteArray>& objects, const QByteArray& trailerExtra = {})
{
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R " + trailerExtra
           + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// A one-page PDF with a line of text per entry, in a standard font, with an
// exact cross-reference table, and an Info dictionary with title and subject.
inline QByteArray makePDF(const QStringList& lines, const QString& title, const QString& subject)
{
    QByteArray content = "BT /F1 14 Tf 72 720 Td ";
    for (const QString& line : lines)
        content += "(" + line.toLatin1() + ") Tj 0 -20 Td ";
    content += "ET";
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R "
        ">>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Title (" + title.toLatin1() + ") /Subject (" + subject.toLatin1() + ") >>",
    };
    return serializePDF(objects, "/Info 6 0 R");
}
