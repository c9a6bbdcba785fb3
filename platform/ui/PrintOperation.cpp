#include "platform/ui/PrintOperation.h"

#include "platform/ui/Sheet.h"
#include "platform/ui/Strings.h"
#include "platform/ui/UiLogging.h"

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <cmath>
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

bool renderPages(const PrintOperation::Render& render, QPrinter* printer, double scale)
{
    if (!render)
        return false;
    const bool printed = render(printer, PrintOperation::sanitizedScale(scale));
    if (!printed)
        qCWarning(lcUi).noquote() << "printing" << printer->docName() << "failed";
    return printed;
}

} // namespace

void PrintOperation::configure(QPrinter& printer, const Options& options)
{
    printer.setDocName(options.jobTitle);
    printer.setCreator(QCoreApplication::applicationName());
    printer.setFullPage(false);
    printer.setPageMargins(options.margins, QPageLayout::Point);
}

void PrintOperation::runSheet(QWidget* window, const Options& options, Render render, DidEnd didEnd)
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
                         printed = renderPages(render, printer.get(), scaleSource ? scaleSource->value() / 100 : scale);
                     if (didEnd)
                         didEnd(printed);
                 });
}

bool PrintOperation::printToPdf(const QString& path, const Options& options, const Render& render)
{
    if (path.isEmpty())
        return false;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    configure(printer, options);
    return renderPages(render, &printer, options.scale);
}

double PrintOperation::sanitizedScale(double scale)
{
    // Layouts divide the paper by the scale: 0 would divide by zero, a
    // negative scale turn the page inside out, NaN poison every position.
    return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

} // namespace ui
