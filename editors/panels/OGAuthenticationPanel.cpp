/*
 * Asks for the password of one key and ends with OK only once that key validates what was typed.
 * The base class builds the window through loadFields and then windowDidLoad, and its OK button
 * leads to checkInput. A refusal opens a sheet, and refusalDidEnd counts it when the sheet closes;
 * from the third on it asks showHint to open the hint box. The fields are bound to the base
 * class's parameters, so password and useKeychain read the values there and not from the widgets.
 */
#include "editors/panels/OGAuthenticationPanel.h"

#include "model/OGEncryptionKey.h"
#include "model/OGEncryptionKeyServices.h"

#include <QCheckBox>
#include <QDialog>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

constexpr int HintAnimationMilliseconds = 200;

QFont smallFont(const QFont& font)
{
    QFont small = font;
    small.setPointSizeF(font.pointSizeF() * 0.85);
    return small;
}

// Escapes both parts because the label shows rich text: the hint "a<b" must appear as typed and
// not open a tag. Both go in through one arg call, so a "%1" inside the hint is not expanded a
// second time.
QString hintText(const QString& hint)
{
    return QStringLiteral("<b>%1</b>%2")
        .arg(OGPasswordPanel::localized(QStringLiteral("Hint: ")).toHtmlEscaped(), hint.toHtmlEscaped());
}

} // namespace

// The hint is read from the key once, here. A null key gives an empty hint, and checkInput then
// refuses whatever is typed.
OGAuthenticationPanel::OGAuthenticationPanel(const std::shared_ptr<OGEncryptionKey>& key, unsigned requestReason)
    : OGPasswordPanel(
        QStringLiteral("OGAuthenticationPanel"), localized(QStringLiteral("Enter Password")),
        {{PasswordKey, QString()}, {PasswordHintKey, key ? key->passwordHint() : QString()}, {UseKeychainKey, false}}),
      m_key(key), m_requestReason(requestReason)
{
}

OGAuthenticationPanel::~OGAuthenticationPanel() = default;

QString OGAuthenticationPanel::password() const
{
    return parameter(PasswordKey).toString();
}

bool OGAuthenticationPanel::useKeychain() const
{
    // Only what the panel offered counts: a hidden box never stores the password.
    return m_keychainBox && !m_keychainBox->isHidden() && parameter(UseKeychainKey).toBool();
}

void OGAuthenticationPanel::loadFields(QVBoxLayout* column)
{
    m_reasonField = addMessage(column, messageForRequestReason(m_requestReason), true);
    m_reasonField->setObjectName(QStringLiteral("reason"));
    QFormLayout* form = addForm(column);
    m_passwordField = addPasswordField(form, localized(QStringLiteral("Password:")), PasswordKey);
    m_keychainBox = addKeychainBox(column);

    // The dialog is already stored when the base class calls loadFields, so window() returns it
    // here instead of starting to build it again.
    m_hintBox = new QFrame(window());
    m_hintBox->setObjectName(QStringLiteral("hintBox"));
    m_hintBox->setFrameShape(QFrame::StyledPanel);
    m_hintBox->setFrameShadow(QFrame::Sunken);
    auto* hintLayout = new QVBoxLayout(m_hintBox);
    hintLayout->setContentsMargins(10, 0, 10, 0);
    m_hintField = new QLabel(m_hintBox);
    m_hintField->setObjectName(PasswordHintKey);
    m_hintField->setTextFormat(Qt::RichText);
    m_hintField->setWordWrap(true);
    m_hintField->setFont(smallFont(m_hintField->font()));
    m_hintField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    hintLayout->addWidget(m_hintField, 0, Qt::AlignVCenter);
    // The column puts RowSpacing between this box and the row above, so the box is that much lower
    // than HintBoxOffset and the panel grows by 54 in all.
    m_hintBox->setFixedHeight(HintBoxOffset - RowSpacing);
    m_hintBox->hide();
    column->addWidget(m_hintBox);
}

void OGAuthenticationPanel::windowDidLoad()
{
    // The box goes, with its row spacing, for a password the keychain has
    // already and for the requests whose password is never kept there.
    if (!offersKeychainChoice(m_requestReason, OGEncryptionKeyServices::applicationPasswordStoredInKeychain()))
        m_keychainBox->hide();
    // One line of hint as the box's resting height; the box's width is the column's.
    const int width = m_reasonField->width() - 2 * m_hintBox->frameWidth() - 20;
    m_hintField->setFixedWidth(width);
    // The empty hint leaves just the bold label, which measures the height of one line. showHint
    // later compares the real hint with this height, so the width must be fixed before it is
    // measured.
    m_hintField->setText(hintText({}));
    m_hintField->setFixedHeight(m_hintField->heightForWidth(width));
    m_passwordField->setFocus(Qt::OtherFocusReason);
}

void OGAuthenticationPanel::checkInput()
{
    if (m_key && m_key->validatePassword(password())) {
        endRun(1);
        return;
    }
    // The callback may capture the panel itself, since refuse checks that the panel still exists
    // before it runs it.
    refuseInvalidPassword({PasswordKey}, m_passwordField, [this] { refusalDidEnd(); });
}

void OGAuthenticationPanel::refusalDidEnd()
{
    ++m_failedAttempts;
    if (m_failedAttempts >= RefusalsBeforeHint)
        showHint();
}

void OGAuthenticationPanel::showHint()
{
    // The method is public and may run before the panel was ever shown; this makes sure the fields
    // it uses exist.
    window();
    const QString hint = parameter(PasswordHintKey).toString();
    // isHidden tells whether the box itself was hidden, whatever the state of the window. The test
    // makes later refusals harmless: the fourth one calls in again and finds the box open.
    if (!m_hintBox->isHidden() || hint.trimmed().isEmpty())
        return;
    m_hintField->setText(hintText(hint));
    // What the hint needs beyond one line at the field's width.
    const int current = m_hintField->height();
    const int extra = std::max(0, m_hintField->heightForWidth(m_hintField->width()) - current);
    m_hintField->setFixedHeight(current + extra);
    const int boxHeight = HintBoxOffset - RowSpacing + extra;

    // The panel grows first, then the hint appears in the room it made.
    m_hintField->hide();
    m_hintBox->setFixedHeight(0);
    m_hintBox->show();
    m_hintAnimation = new QVariantAnimation(this);
    m_hintAnimation->setStartValue(0);
    m_hintAnimation->setEndValue(boxHeight);
    m_hintAnimation->setDuration(HintAnimationMilliseconds);
    connect(m_hintAnimation, &QVariantAnimation::valueChanged, m_hintBox,
            [box = m_hintBox](const QVariant& value) { box->setFixedHeight(value.toInt()); });
    // The box is the receiver of both connections, so they end when it is destroyed with the
    // window, although the animation belongs to the panel.
    connect(m_hintAnimation, &QVariantAnimation::finished, m_hintBox, [this, boxHeight] {
        m_hintBox->setFixedHeight(boxHeight);
        m_hintField->show();
    });
    m_hintAnimation->start(QAbstractAnimation::DeleteWhenStopped);
}
