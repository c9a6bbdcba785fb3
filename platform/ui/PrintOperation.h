#pragma once

#include <QList>
#include <QMarginsF>
#include <QPageLayout>
#include <QPointer>
#include <QString>
#include <functional>

class QPagedPaintDevice;
class QWidget;

namespace ui {

// The pages a render function draws on, and what it needs to know of them
// that the paint device does not tell. The device is the printer the person
// chose (or the PDF file printed into): paint on it, and call its newPage()
// before each page after the first.
struct PrintTarget
{
    QPagedPaintDevice* device = nullptr;
    // Device pixels per inch.
    int resolution = 72;
    // Whether the device's origin is the corner of the paper; otherwise it
    // stands at the top left corner inside the margins.
    bool fullPage = false;
    // The PDF file the pages go into; empty when they go to a printer.
    QString pdfFile;

    // The device's page layout (paper, orientation, margins).
    QPageLayout pageLayout() const;
};

// The one way windows print: the print dialog runs as the sheet of a window
// (application-modal without one), with option tabs the caller adds, and the
// caller's render function draws the pages on the target it chose. Tests
// answer the dialog through the dialog hook; answering it with a PDF file name
// prints into that file.
//
// The dialog and the printer come from the print engine (PrintEngine.h),
// which the program loads the first time something prints; without it,
// printing is an error shown on the window, and nothing is drawn.
class PrintOperation
{
public:
    // Draws every page on `target` (already set up: margins in points, the
    // job title, the scale); false when it failed.
    using Render = std::function<bool(const PrintTarget& target, double scale)>;
    using DidEnd = std::function<void(bool printed)>;

    struct Options
    {
        // The document's name: the job title and the PDF's Title.
        QString jobTitle;
        // Page margins in points.
        QMarginsF margins{72, 72, 72, 72};
        // 1.0 is actual size; 0, negative or not finite counts as 1.0.
        double scale = 1.0;
        // Extra tabs of the dialog (owned by the dialog once given; a print
        // without a dialog leaves them to the caller).
        QList<QWidget*> optionTabs;
        // Adds a "Scale" tab (a percentage, starting at `scale`) whose value
        // becomes the scale given to the render function.
        bool showsScaleOption = false;
    };

    // What a failure to print is filed under.
    static inline const QString ErrorDomain = QStringLiteral("OGPrintErrorDomain");
    enum ErrorCode : qint64 {
        // The print engine could not be loaded.
        PrintingUnavailableError = 1,
    };

    // Shows the print dialog on `window` and returns at once; `didEnd` hears
    // whether pages were printed. Without the print engine the error is
    // shown on `window` instead, the option tabs are deleted, and `didEnd`
    // hears false once the person has read it.
    static void runSheet(QWidget* window, const Options& options, Render render, DidEnd didEnd = {});
    // Prints without a dialog (scripting, tests of a page layout).
    static bool printToPdf(const QString& path, const Options& options, const Render& render);

    // The scale to use for `scale`.
    static double sanitizedScale(double scale);

    // The name of the scale tab's spin box (a percentage), for people who drive the dialog.
    static inline const QString ScaleFieldName = QStringLiteral("OGPrintScaleField");
};

} // namespace ui
