/*
 * Builds the description of an alert, its texts and its buttons with their codes and keys, and
 * shows it through an AlertBox as a sheet or application-modal. The box makes its buttons from the
 * alert when it is constructed, so the alert must be complete before it is shown. A sheet hands
 * the box's reply to its completion, a modal run returns it.
 */
#include "platform/ui/Alert.h"

#include "platform/ui/AlertBox.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Strings.h"

namespace ui {

namespace {

// Accepts the English title or its translation, so a button gets its key whichever the caller
// passed.
bool isTitled(const QString& title, const char* english)
{
    const QString text = QString::fromLatin1(english);
    return title == text || title == localizedString(text);
}

} // namespace

Alert::Alert(const QString& messageText, const QString& informativeText)
    : m_messageText(messageText), m_informativeText(informativeText)
{
}

Alert Alert::defaultAlternateOther(const QString& messageText, const QString& defaultButton,
                                   const QString& alternateButton, const QString& otherButton,
                                   const QString& informativeText)
{
    Alert alert(messageText, informativeText);
    // Must be added first, since the first button is the one that gets Return.
    alert.addButton(defaultButton.isEmpty() ? localizedString(QStringLiteral("OK")) : defaultButton, DefaultReturn);
    if (!alternateButton.isEmpty())
        alert.addButton(alternateButton, AlternateReturn);
    if (!otherButton.isEmpty())
        alert.addButton(otherButton, OtherReturn);
    return alert;
}

int Alert::addButton(const QString& title)
{
    // Counted before the button is appended: with two buttons present the third gets 1000 + 2 =
    // 1002.
    return addButton(title, FirstButtonReturn + int(m_buttons.size()));
}

int Alert::addButton(const QString& title, int code)
{
    Button button{title, {}, code};
    // Position outranks title: a first button titled "Cancel" gets Return, not Escape, and
    // cancelCode() then finds it by its title.
    if (m_buttons.isEmpty())
        button.keyEquivalent = QKeySequence(Qt::Key_Return);
    else if (isTitled(title, "Cancel"))
        button.keyEquivalent = QKeySequence(Qt::Key_Escape);
    else if (isTitled(title, "Don't Save"))
        button.keyEquivalent = QKeySequence(Qt::CTRL | Qt::Key_D);
    m_buttons.append(button);
    return int(m_buttons.size()) - 1;
}

void Alert::setKeyEquivalent(int index, const QKeySequence& keys)
{
    if (index >= 0 && index < m_buttons.size())
        m_buttons[index].keyEquivalent = keys;
}

int Alert::indexOfButton(const QString& title) const
{
    for (int i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons.at(i).title == title)
            return i;
    }
    return -1;
}

std::optional<int> Alert::codeOfButton(const QString& title) const
{
    const int index = indexOfButton(title);
    // A number could not signal a missing title, since -1 is itself a code (OtherReturn).
    if (index < 0)
        return std::nullopt;
    return m_buttons.at(index).code;
}

QString Alert::suppressionButtonTitle() const
{
    if (!m_suppressionButtonTitle.isEmpty())
        return m_suppressionButtonTitle;
    return localizedString(QStringLiteral("Do not show this message again"));
}

int Alert::cancelCode() const
{
    // Keys are searched before titles because setKeyEquivalent() may have given Escape to a button
    // other than "Cancel".
    for (const Button& button : m_buttons) {
        if (button.keyEquivalent == QKeySequence(Qt::Key_Escape))
            return button.code;
    }
    for (const Button& button : m_buttons) {
        if (isTitled(button.title, "Cancel"))
            return button.code;
    }
    return AbortedReturn;
}

void beginAlertSheet(const Alert& alert, QWidget* window, AlertCompletion completion)
{
    auto* box = new AlertBox(alert);
    // The sheet's own result is ignored; the box's reply carries both the code and the suppression
    // state.
    Sheet::begin(box, window, [box, completion = std::move(completion)](int) {
        // The box is still alive here: sheets are deleted after their end.
        if (completion)
            completion(box->reply());
    });
}

AlertReply runModalAlert(const Alert& alert)
{
    AlertBox box(alert);
    runModal(&box);
    return box.reply();
}

} // namespace ui
