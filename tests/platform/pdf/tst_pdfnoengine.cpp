// A program that hosts plug-ins links no PDF engine: the first document asks
// for the "pdf" plug-in. This program is marked as such a host but has no
// plug-in folder beside it, so it sees what a user sees when the plug-in is
// missing or broken.
#include "platform/core/PlugIns.h"
#include "platform/pdf/PDFDocument.h"
#include "support/TestPrograms.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QtTest>

class TestPDFNoEngine : public QObject
{
    Q_OBJECT

private slots:
    void missingPlugInIsAnErrorOfTheDocument()
    {
        QByteArray pdf;
        {
            QBuffer buffer(&pdf);
            buffer.open(QIODevice::WriteOnly);
            QPdfWriter writer(&buffer);
            QPainter painter(&writer);
            painter.drawText(100, 100, QStringLiteral("A page"));
        }
        QVERIFY(pdf.startsWith("%PDF"));

        // Asked twice: the loader's answer is kept, and the second document
        // fails the same way instead of finding a half-registered engine.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto document = PDFDocument::fromData(pdf, attempt ? QStringLiteral("secret") : QString());
            QVERIFY(!document);
            const Error& error = document.error();
            QVERIFY2(error.is(PDFDocument::ErrorDomain, PDFDocument::EngineUnavailableError),
                     qPrintable(error.debugDescription()));
            QVERIFY(error.localizedDescription().contains(QStringLiteral("PDF support")));
            // The reason names what the loader found, so a broken install can be told apart.
            QVERIFY2(error.localizedFailureReason().contains(QStringLiteral("libvarnoth-pdf.so")),
                     qPrintable(error.localizedFailureReason()));
            QVERIFY(error.underlyingError().has_value());
            QCOMPARE(error.underlyingError()->domain(), PlugIns::ErrorDomain);
        }
        QVERIFY(!PlugIns::isLoaded(QStringLiteral("pdf")));

        // What needs no engine still answers as before.
        auto empty = PDFDocument::fromData(QByteArray());
        QVERIFY(!empty);
        QVERIFY(empty.error().is(PDFDocument::ErrorDomain, PDFDocument::NotAPDFError));
    }
};

VARNOTH_TEST_MAIN(TestPDFNoEngine)
#include "tst_pdfnoengine.moc"
