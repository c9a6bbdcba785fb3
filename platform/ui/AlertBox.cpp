#include "platform/ui/AlertBox.h"

#include "platform/ui/Images.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace ui {

namespace {

QMessageBox::Icon iconOf(Alert::Style style)
{
    switch (style) {
    case Alert::Style::Informational:
        return QMessageBox::Information;
    case Alert::Style::Critical:
        return QMessageBox::Critical;
    case Alert::Style::Warning:
        break;
    }
    return QMessageBox::Warning;
}

// Button texts are plain titles: an ampersand is shown, never a mnemonic.
QString literalButtonText(const QString& title)
{
    QString text = title;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The informative text as rich text in which `unbroken` stands whole on a
// block of its own that never wraps, elided in the middle to `width`.
QString informativeTextKeeping(const QString& text, const QString& unbroken, const QFontMetrics& metrics, int width)
{
    const qsizetype at = text.indexOf(unbroken);
    auto paragraph = [](const QString& part) {
        return part.trimmed().toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    };
    const QString shown = metrics.elidedText(unbroken, Qt::ElideMiddle, width);
    QString html = QStringLiteral("<p>%1</p>").arg(paragraph(text.left(at)));
    html += QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(shown.toHtmlEscaped());
    const QString after = paragraph(text.mid(at + unbroken.size()));
    if (!after.isEmpty())
        html += QStringLiteral("<p>%1</p>").arg(after);
    return html;
}

QKeySequence keysOf(const QKeyEvent* event)
{
    int key = event->key();
    if (key == Qt::Key_Enter)
        key = Qt::Key_Return;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return QKeySequence(QKeyCombination(modifiers, Qt::Key(key)));
}

} // namespace

// The message box's icons are the theme's: read once the theme is.
AlertBox::AlertBox(const Alert& alert, QWidget* parent) : QMessageBox((Images::waitForTheme(), parent)), m_alert(alert)
{
    setIcon(iconOf(alert.style()));
    if (!alert.icon().isNull())
        setIconPixmap(alert.icon().pixmap(64, 64));
    setText(alert.messageText());
    setInformativeText(alert.informativeText());
    setTextFormat(Qt::PlainText);
    if (!alert.unbrokenText().isEmpty() && alert.informativeText().contains(alert.unbrokenText())) {
        if (auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            // Half the screen at most, as the box itself keeps to.
            const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
            const int width = std::clamp(screen ? screen->availableGeometry().width() / 2 : 400, 200, 600);
            label->setTextFormat(Qt::RichText);
            label->setText(
                informativeTextKeeping(alert.informativeText(), alert.unbrokenText(), label->fontMetrics(), width));
            label->setToolTip(alert.unbrokenText());
        }
    }

    // All in one role, so that the desktop's button order keeps ours: the
    // first button rightmost, where the default button sits.
    const QList<Alert::Button>& buttons = alert.buttons();
    m_buttons.resize(buttons.size());
    for (qsizetype i = buttons.size() - 1; i >= 0; --i) {
        auto* button = new QPushButton(literalButtonText(buttons.at(i).title), this);
        // Return must not choose whatever button has the focus.
        button->setAutoDefault(false);
        if (buttons.at(i).keyEquivalent == QKeySequence(Qt::Key_Return))
            button->setDefault(true);
        addButton(button, QMessageBox::ActionRole);
        m_buttons[i] = button;
    }
    connect(this, &QMessageBox::buttonClicked, this, [this](QAbstractButton* clicked) {
        const qsizetype index = m_buttons.indexOf(clicked);
        m_ending = true;
        if (index >= 0)
            m_code = m_alert.buttons().at(index).code;
    });

    if (alert.showsSuppressionButton()) {
        auto* box = new QCheckBox(alert.suppressionButtonTitle(), this);
        box->setChecked(alert.isSuppressionButtonChecked());
        setCheckBox(box);
    }
}

AlertReply AlertBox::reply() const
{
    return AlertReply{m_code, checkBox() && checkBox()->isChecked()};
}

QAbstractButton* AlertBox::buttonWithTitle(const QString& title) const
{
    return m_buttons.value(m_alert.indexOfButton(title));
}

void AlertBox::answer(int code)
{
    for (int i = 0; i < m_buttons.size(); ++i) {
        if (m_alert.buttons().at(i).code == code) {
            m_buttons.at(i)->click();
            return;
        }
    }
    m_code = code;
    m_ending = true;
    done(code);
}

QAbstractButton* AlertBox::buttonForKeys(const QKeyEvent* event) const
{
    const QKeySequence keys = keysOf(event);
    for (int i = 0; i < m_buttons.size(); ++i) {
        const QKeySequence& equivalent = m_alert.buttons().at(i).keyEquivalent;
        if (!equivalent.isEmpty() && equivalent == keys)
            return m_buttons.at(i);
    }
    return nullptr;
}

bool AlertBox::event(QEvent* event)
{
    // A key equivalent such as Ctrl+Q wins over the application's shortcut
    // while the alert has the keyboard.
    if (event->type() == QEvent::ShortcutOverride && buttonForKeys(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QMessageBox::event(event);
}

void AlertBox::keyPressEvent(QKeyEvent* event)
{
    if (QAbstractButton* button = buttonForKeys(event)) {
        button->click();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // Claimed by no button: the alert stays.
        event->accept();
        return;
    default:
        QMessageBox::keyPressEvent(event);
    }
}

void AlertBox::closeEvent(QCloseEvent* event)
{
    // Closing the window is Escape: it answers the button Escape would choose,
    // and nothing closes an alert that has none. A close on the way out of a
    // chosen button is the box's own.
    if (m_ending) {
        QMessageBox::closeEvent(event);
        return;
    }
    const QKeySequence escape(Qt::Key_Escape);
    for (int i = 0; i < m_buttons.size(); ++i) {
        if (m_alert.buttons().at(i).keyEquivalent == escape && isVisible()) {
            event->ignore();
            m_buttons.at(i)->click();
            return;
        }
    }
    if (isVisible()) {
        event->ignore();
        return;
    }
    QMessageBox::closeEvent(event);
}

} // namespace ui
