#include "platform/ui/ErrorPresentation.h"

#include "platform/ui/Alert.h"
#include "platform/ui/Strings.h"

namespace ui {

void presentError(const Error& error, QWidget* window, std::function<void()> didPresent)
{
    QStringList details;
    for (const QString& text : {error.localizedFailureReason(), error.localizedRecoverySuggestion()}) {
        if (!text.isEmpty())
            details.append(text);
    }
    Alert alert(error.localizedDescription(), details.join(QStringLiteral("\n\n")));
    alert.addButton(localizedString(QStringLiteral("OK")));
    if (window) {
        beginAlertSheet(alert, window, [didPresent = std::move(didPresent)](const AlertReply&) {
            if (didPresent)
                didPresent();
        });
        return;
    }
    runModalAlert(alert);
    if (didPresent)
        didPresent();
}

} // namespace ui
