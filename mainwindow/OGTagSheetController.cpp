/*
 * Builds the common parts of a tag sheet and turns its buttons into the codes that end it. A
 * subclass calls makeWindow first, because the token field and the button box take m_window as
 * their parent. After that, updateInterface has to run whenever the answer of canCommitSheet may
 * have changed, since it is what enables OK.
 */
#include "mainwindow/OGTagSheetController.h"

#include "appkit/controls/OGTagTokenFieldDelegate.h"
#include "appkit/controls/OGTokenField.h"
#include "model/OGTagManager.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Strings.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english), QStringLiteral("OGMetadataEditor"));
}

} // namespace

OGTagSheetController::OGTagSheetController() : m_tagsDelegate(std::make_unique<OGTagTokenFieldDelegate>()) {}

OGTagSheetController::~OGTagSheetController()
{
    // The dialog has no parent, so it is deleted here. Doing so in the destructor's body destroys
    // the token field while the delegate it points to still exists.
    delete m_window.data();
}

void OGTagSheetController::ok()
{
    // Asked again here because ok() is public and can be reached without the enabled button.
    if (m_window && canCommitSheet())
        ui::Sheet::end(m_window, 1);
}

void OGTagSheetController::cancel()
{
    if (m_window)
        ui::Sheet::end(m_window, 0);
}

QDialog* OGTagSheetController::makeWindow(const QString& objectName, const QString& title)
{
    m_window = new QDialog;
    m_window->setObjectName(objectName);
    m_window->setWindowTitle(title);
    return m_window;
}

OGTokenField* OGTagSheetController::makeTagNamesField(int minimumWidth)
{
    m_tagNamesField = new OGTokenField(m_window);
    m_tagNamesField->setObjectName(QStringLiteral("tagNames"));
    m_tagNamesField->setDelegate(m_tagsDelegate.get());
    m_tagNamesField->setMinimumWidth(minimumWidth);
    return m_tagNamesField;
}

void OGTagSheetController::addButtons(QBoxLayout* layout)
{
    auto* buttons = new QDialogButtonBox(m_window);
    m_okButton = buttons->addButton(text("OK"), QDialogButtonBox::AcceptRole);
    m_okButton->setObjectName(QStringLiteral("OK"));
    m_okButton->setDefault(true);
    buttons->addButton(text("Cancel"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("Cancel"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &OGTagSheetController::ok);
    connect(buttons, &QDialogButtonBox::rejected, this, &OGTagSheetController::cancel);
}

QStringList OGTagSheetController::tagNamesInField() const
{
    if (!m_tagNamesField)
        return {};
    QStringList names = m_tagNamesField->objectValue();
    // An open editor holds text that is not a token yet. With the tokens Beach and Sun and "Sea"
    // still being typed, the result is Beach, Sun, Sea.
    if (const QLineEdit* editor = m_tagNamesField->editor())
        names.append(OGTagManager::sharedManager().tagNamesByTokenizingString(editor->text()));
    names.removeAll(QString());
    return names;
}

void OGTagSheetController::updateInterface()
{
    if (m_okButton)
        m_okButton->setEnabled(canCommitSheet());
}
