#pragma once

#include <QList>
#include <QMarginsF>
#include <QPointer>
#include <QString>
#include <functional>

class QPrinter;
class QWidget;

namespace ui {

// The one way windows print: the print dialog runs as the sheet of a window
// (application-modal without one), with option tabs the caller adds, and the
// caller's render function draws the pages on the printer it chose. Tests
// answer the dialog through the dialog hook; answering it with a PDF file name
// prints into that file.
class PrintOperation
{
public:
    // Draws every page on `printer` (already set up: margins in points, the
    // job title, the scale); false when it failed.
    using Render = std::function<bool(QPrinter* printer, double scale)>;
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

    // Shows the print dialog on `window` and returns at once; `didEnd` hears
    // whether pages were printed.
    static void runSheet(QWidget* window, const Options& options, Render render, DidEnd didEnd = {});
    // Prints without a dialog (scripting, tests of a page layout).
    static bool printToPdf(const QString& path, const Options& options, const Render& render);

    // The scale to use for `scale`.
    static double sanitizedScale(double scale);

    // Gives `printer` the margins (in points) and the job title of `options`.
    static void configure(QPrinter& printer, const Options& options);
    // The name of the scale tab's spin box (a percentage), for people who drive the dialog.
    static inline const QString ScaleFieldName = QStringLiteral("OGPrintScaleField");
};

} // namespace ui
