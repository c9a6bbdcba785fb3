#include "editors/archives/OGNewArchiveSheetController.h"

#include "platform/ui/Sheet.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

OGNewArchiveSheetController::~OGNewArchiveSheetController() = default;

QString OGNewArchiveSheetController::text(const char* key)
{
    return ui::localizedString(QString::fromUtf8(key), QStringLiteral("OGNewArchiveSheets"));
}

void OGNewArchiveSheetController::makeWindow(const QString& objectName, const QString& title, QLayout* body)
{
    m_window = new QDialog;
    m_window->setObjectName(objectName);
    m_window->setWindowTitle(title);
    auto* buttons = new QDialogButtonBox;
    QPushButton* cancelButton = buttons->addButton(text("Cancel"), QDialogButtonBox::RejectRole);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_addButton = buttons->addButton(text("Add"), QDialogButtonBox::AcceptRole);
    m_addButton->setObjectName(QStringLiteral("addButton"));
    // The buttons act through ok() and cancel(), which decide how the sheet ends.
    connect(m_addButton, &QPushButton::clicked, this, &OGNewArchiveSheetController::ok);
    connect(cancelButton, &QPushButton::clicked, this, &OGNewArchiveSheetController::cancel);
    auto* layout = new QVBoxLayout(m_window);
    layout->addLayout(body, 1);
    layout->addWidget(buttons);
    // Add is the default button only once it is in the dialog: made default
    // before, the dialog never learns of it and takes the first button that
    // gets the focus (Cancel) as its default for good. Escape cancels.
    cancelButton->setAutoDefault(false);
    m_addButton->setDefault(true);
}

void OGNewArchiveSheetController::beginSheet(QWidget* window)
{
    QPointer<OGNewArchiveSheetController> alive(this);
    ui::Sheet::begin(m_window, window, [alive](int code) {
        if (alive)
            alive->sheetDidEnd(code);
    });
}

bool OGNewArchiveSheetController::bringForward(OGNewArchiveSheetController* open)
{
    if (!open)
        return false;
    if (open->m_window) {
        open->m_window->raise();
        open->m_window->activateWindow();
    }
    return true;
}

void OGNewArchiveSheetController::ok()
{
    if (!canAdd()) {
        ui::beep();
        return;
    }
    ui::Sheet::end(m_window, ui::Sheet::OK);
}

void OGNewArchiveSheetController::cancel()
{
    ui::Sheet::end(m_window, ui::Sheet::Cancel);
}

void OGNewArchiveSheetController::sheetDidEnd(int code)
{
    if (m_window)
        m_window->hide();
    if (code == ui::Sheet::OK)
        handOver();
    sheetEnded();
    deleteLater();
}
