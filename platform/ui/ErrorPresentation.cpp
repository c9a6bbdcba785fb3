#include "platform/ui/ErrorPresentation.h"

#include <QMessageBox>

namespace ui {

void presentError(const Error& error, QWidget* window)
{
    QString informative = error.localizedFailureReason();
    const QString suggestion = error.localizedRecoverySuggestion();
    if (!suggestion.isEmpty())
        informative += (informative.isEmpty() ? QString() : QStringLiteral("\n\n")) + suggestion;
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), error.localizedDescription(), QMessageBox::Ok,
                                window ? window->window() : nullptr);
    box->setInformativeText(informative);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (window) {
        box->open();
    } else {
        box->exec();
    }
}

} // namespace ui
