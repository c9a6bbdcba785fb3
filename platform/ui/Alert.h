#pragma once

#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace ui {

// What an alert asks: a message, an informative text, buttons in the order
// their codes follow, and the optional "do not show again" box.
class Alert
{
public:
    enum class Style { Warning = 0, Informational = 1, Critical = 2 };

    // Codes of the buttons added one by one, in order.
    static constexpr int FirstButtonReturn = 1000;
    static constexpr int SecondButtonReturn = 1001;
    static constexpr int ThirdButtonReturn = 1002;
    // Codes of an alert made by defaultAlternateOther().
    static constexpr int DefaultReturn = 1;
    static constexpr int AlternateReturn = 0;
    static constexpr int OtherReturn = -1;
    // The answer of an alert closed without any of its buttons (one nobody
    // scripted in a test, and that has no button for Escape).
    static constexpr int AbortedReturn = -1001;

    struct Button
    {
        QString title;
        // Empty: no key chooses the button (Return, Escape and the rest are
        // then only what the focused button makes of them).
        QKeySequence keyEquivalent;
        int code = 0;
    };

    Alert() = default;
    Alert(const QString& messageText, const QString& informativeText = {});

    // The three-button form: the default button (titled "OK" when its title
    // is empty) answers 1, the alternate 0 and the other -1; an empty
    // alternate or other title leaves that button out.
    static Alert defaultAlternateOther(const QString& messageText, const QString& defaultButton,
                                       const QString& alternateButton, const QString& otherButton,
                                       const QString& informativeText = {});

    Style style() const { return m_style; }
    void setStyle(Style style) { m_style = style; }
    const QString& messageText() const { return m_messageText; }
    void setMessageText(const QString& text) { m_messageText = text; }
    const QString& informativeText() const { return m_informativeText; }
    void setInformativeText(const QString& text) { m_informativeText = text; }
    // Text the informative text holds that must be read whole, such as a
    // folder's path: shown on a line of its own that is never broken, and
    // elided in the middle when wider than the alert may grow.
    const QString& unbrokenText() const { return m_unbrokenText; }
    void setUnbrokenText(const QString& text) { m_unbrokenText = text; }
    // Shown in place of the style's icon when set.
    const QIcon& icon() const { return m_icon; }
    void setIcon(const QIcon& icon) { m_icon = icon; }

    // Adds a button answering 1000 + its index, and answers that index. As on
    // the desktop the alert imitates, the first button is chosen by Return, a
    // button titled "Cancel" by Escape and a later "Don't Save" by Ctrl+D.
    int addButton(const QString& title);
    const QList<Button>& buttons() const { return m_buttons; }
    void setKeyEquivalent(int index, const QKeySequence& keys);
    // The index of the button with that title, or -1.
    int indexOfButton(const QString& title) const;
    // The code of the button with that title, or nullopt.
    std::optional<int> codeOfButton(const QString& title) const;

    bool showsSuppressionButton() const { return m_showsSuppressionButton; }
    void setShowsSuppressionButton(bool shows) { m_showsSuppressionButton = shows; }
    // "Do not show this message again" unless set.
    QString suppressionButtonTitle() const;
    void setSuppressionButtonTitle(const QString& title) { m_suppressionButtonTitle = title; }
    bool isSuppressionButtonChecked() const { return m_suppressionChecked; }
    void setSuppressionButtonChecked(bool checked) { m_suppressionChecked = checked; }

    // What dismissing the alert without choosing answers: the button Escape
    // chooses, else a button titled "Cancel", else AbortedReturn.
    int cancelCode() const;

private:
    int addButton(const QString& title, int code);

    Style m_style = Style::Warning;
    QString m_messageText;
    QString m_informativeText;
    QString m_unbrokenText;
    QIcon m_icon;
    QList<Button> m_buttons;
    bool m_showsSuppressionButton = false;
    QString m_suppressionButtonTitle;
    bool m_suppressionChecked = false;
};

struct AlertReply
{
    int code = Alert::AbortedReturn;
    // The state of the suppression box when the alert ended (false without one).
    bool suppressed = false;
};

using AlertCompletion = std::function<void(const AlertReply&)>;

// Shows the alert as a sheet on `window` (window-modal; a second sheet on the
// same window waits for the first to end) and returns at once; `completion`
// hears the answer after the alert is gone. Without a window the alert runs
// application-modal before this returns.
void beginAlertSheet(const Alert& alert, QWidget* window, AlertCompletion completion = {});

// Runs the alert application-modal and answers once it is dismissed.
AlertReply runModalAlert(const Alert& alert);

} // namespace ui
