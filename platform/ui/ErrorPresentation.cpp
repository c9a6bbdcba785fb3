/*
 * Builds an alert from an Error and shows it as a sheet on a window or, without a window,
 * application-modal. The variants with recovery options turn the reply code back into an index
 * into the option list. Callbacks run before the call returns in the modal case, and when the
 * sheet ends otherwise.
 */
#include "platform/ui/ErrorPresentation.h"

#include "platform/ui/Alert.h"
#include "platform/ui/Strings.h"

namespace ui {

namespace {

// Texts written for the Mac may end their lines with carriage returns,
// which a label does not break at.
QString withLineFeeds(QString text)
{
    // Pairs are replaced first, so "a\r\nb\rc" becomes three lines; replacing single carriage
    // returns first would turn each pair into two breaks.
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}

Alert alertForError(const Error& error)
{
    QStringList details;
    // Empty parts are skipped, so the blank line that joins the details appears only between two
    // real texts.
    for (const QString& text : {error.localizedFailureReason(), error.localizedRecoverySuggestion()}) {
        if (!text.isEmpty())
            details.append(withLineFeeds(text));
    }
    return Alert(withLineFeeds(error.localizedDescription()), details.join(QStringLiteral("\n\n")));
}

} // namespace

std::optional<int> presentErrorWithRecoveryOptions(const Error& error)
{
    Alert alert = alertForError(error);
    const QStringList options = error.userInfo().value(LocalizedRecoveryOptionsErrorKey).toStringList();
    if (options.isEmpty()) {
        alert.addButton(localizedString(QStringLiteral("OK")));
        runModalAlert(alert);
        return std::nullopt;
    }
    for (const QString& option : options)
        alert.addButton(option);
    // Button codes count up from FirstButtonReturn in the order added: with three options,
    // FirstButtonReturn + 2 gives index 2. A code outside the options means that none was chosen.
    const int index = runModalAlert(alert).code - Alert::FirstButtonReturn;
    if (index < 0 || index >= options.size())
        return std::nullopt;
    return index;
}

void presentErrorWithRecoveryOptions(const Error& error, QWidget* window,
                                     std::function<void(std::optional<int>)> didChoose)
{
    if (!window) {
        const auto index = presentErrorWithRecoveryOptions(error);
        if (didChoose)
            didChoose(index);
        return;
    }
    Alert alert = alertForError(error);
    const QStringList options = error.userInfo().value(LocalizedRecoveryOptionsErrorKey).toStringList();
    if (options.isEmpty())
        alert.addButton(localizedString(QStringLiteral("OK")));
    for (const QString& option : options)
        alert.addButton(option);
    // The sheet outlives this call, so the number of options is captured by value. With no options
    // the count is 0, and the OK button's index 0 is reported as nullopt.
    beginAlertSheet(alert, window, [count = options.size(), didChoose = std::move(didChoose)](const AlertReply& reply) {
        const int index = reply.code - Alert::FirstButtonReturn;
        if (didChoose)
            didChoose(index >= 0 && index < count ? std::optional<int>(index) : std::nullopt);
    });
}

void presentError(const Error& error, QWidget* window, std::function<void()> didPresent)
{
    Alert alert = alertForError(error);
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
