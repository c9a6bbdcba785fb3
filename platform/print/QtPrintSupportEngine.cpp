// The print dialog and the printer of Qt's print support: the "print"
// plug-in of the program (platform/ui/PrintEngine.h).
#include "platform/ui/PrintEngine.h"

#include "platform/ui/Sheet.h"
#include "platform/ui/Strings.h"

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QPrintDialog>
#include <QPrinter>

#include <memory>

namespace ui {

namespace {

QString printString(const QString& key)
{
    return localizedString(key, QStringLiteral("PrintOperation"));
}

// The tab that lets the user scale the pages, in percent as people think of it.
QWidget* makeScaleTab(double scale, QDoubleSpinBox** field)
{
    auto* tab = new QWidget;
    tab->setWindowTitle(printString(QStringLiteral("Scale")));
    auto* box = new QDoubleSpinBox(tab);
    box->setObjectName(PrintOperation::ScaleFieldName);
    box->setRange(1, 1000);
    box->setDecimals(0);
    box->setSuffix(QStringLiteral(" %"));
    box->setValue(PrintOperation::sanitizedScale(scale) * 100);
    auto* form = new QFormLayout(tab);
    form->addRow(printString(QStringLiteral("Scale:")), box);
    *field = box;
    return tab;
}

// Gives `printer` the margins (in points) and the job title of `options`.
void configure(QPrinter& printer, const PrintOperation::Options& options)
{
    printer.setDocName(options.jobTitle);
    printer.setCreator(QCoreApplication::applicationName());
    printer.setFullPage(false);
    printer.setPageMargins(options.margins, QPageLayout::Point);
}

// What a render function learns of `printer`, read once it is set up.
PrintTarget targetOf(QPrinter& printer)
{
    PrintTarget target;
    target.device = &printer;
    target.resolution = printer.resolution();
    target.fullPage = printer.fullPage();
    if (printer.outputFormat() == QPrinter::PdfFormat)
        target.pdfFile = printer.outputFileName();
    return target;
}

void runSheet(QWidget* window, const PrintOperation::Options& options, PrintOperation::Render render,
              PrintOperation::DidEnd didEnd)
{
    // The printer outlives the dialog, which is deleted once the sheet has ended.
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    configure(*printer, options);
    auto* dialog = new QPrintDialog(printer.get());
    dialog->setWindowTitle(printString(QStringLiteral("Print")));
    QList<QWidget*> tabs = options.optionTabs;
    QDoubleSpinBox* scaleField = nullptr;
    if (options.showsScaleOption)
        tabs.append(makeScaleTab(options.scale, &scaleField));
    if (!tabs.isEmpty())
        dialog->setOptionTabs(tabs);
    QPointer<QDoubleSpinBox> scaleSource = scaleField;
    const double scale = options.scale;
    Sheet::begin(dialog, window,
                 [printer, render = std::move(render), didEnd = std::move(didEnd), scaleSource, scale](int code) {
                     bool printed = false;
                     if (code == QDialog::Accepted)
                         printed = render(targetOf(*printer), scaleSource ? scaleSource->value() / 100 : scale);
                     if (didEnd)
                         didEnd(printed);
                 });
}

bool printToPdf(const QString& path, const PrintOperation::Options& options, const PrintOperation::Render& render)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    configure(printer, options);
    return render(targetOf(printer), options.scale);
}

constinit const PrintEngine s_engine{&runSheet, &printToPdf};

// Programs that link this engine directly (the tests, the helper) keep this
// object for the sake of this initializer; in the program, loading the
// plug-in runs it as well as the start function.
[[maybe_unused]] const bool s_registered = (PrintEngines::setEngine(&s_engine), true);

} // namespace

} // namespace ui

extern "C" Q_DECL_EXPORT void varnoth_plugin_print_start()
{
    ui::PrintEngines::setEngine(&ui::s_engine);
}
