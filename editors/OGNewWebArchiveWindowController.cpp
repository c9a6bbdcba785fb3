/*
 * Runs the sheet that asks for the name and URL of a new web archive, one sheet at a time. The
 * controller builds its dialog, binds the fields to its own properties and prefills them from the
 * clipboard before the sheet is shown. The buttons merely end the sheet with a code; sheetDidEnd()
 * then hands the values to the completion if the code is OK. The controller has no parent and
 * disposes of itself once the sheet has ended.
 */
#include "editors/OGNewWebArchiveWindowController.h"

#include "foundation/OGURLToNameMapper.h"
#include "foundation/URLExtensions.h"
#include "model/PasteboardURL.h"
#include "platform/ui/Binding.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"
#include "platform/ui/WindowFrameAutosave.h"
#include "platform/webarchive/WebArchiveURLPolicy.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString StringsTable = QStringLiteral("OGNewArchiveSheets");

QString text(const char* key)
{
    return ui::localizedString(QString::fromUtf8(key), StringsTable);
}

// The QPointer reads as null once the controller is destroyed, so a stale entry cannot block a new
// sheet.
QPointer<OGNewWebArchiveWindowController>& currentController()
{
    static QPointer<OGNewWebArchiveWindowController> controller;
    return controller;
}

} // namespace

OGNewWebArchiveWindowController* OGNewWebArchiveWindowController::beginNewWebArchiveSheet(QWidget* window,
                                                                                          Completion completion)
{
    // While a sheet is open, a second call brings it forward and returns its controller; the
    // completion passed in is dropped, and the first caller's stays in force.
    if (OGNewWebArchiveWindowController* open = currentController()) {
        if (open->m_window) {
            open->m_window->raise();
            open->m_window->activateWindow();
        }
        return open;
    }
    auto* controller = new OGNewWebArchiveWindowController(std::move(completion));
    currentController() = controller;
    // This creates m_window, so it has to run before the sheet begins.
    controller->windowDidLoad();
    // The callback may run after the controller is gone; the guarded pointer turns it into a no-op
    // then.
    QPointer<OGNewWebArchiveWindowController> alive(controller);
    ui::Sheet::begin(controller->m_window, window, [alive](int code) {
        if (alive)
            alive->sheetDidEnd(code);
    });
    return controller;
}

OGNewWebArchiveWindowController* OGNewWebArchiveWindowController::current()
{
    return currentController();
}

OGNewWebArchiveWindowController::OGNewWebArchiveWindowController(Completion completion)
    : m_completion(std::move(completion))
{
}

OGNewWebArchiveWindowController::~OGNewWebArchiveWindowController()
{
    // The comparison keeps a controller that is no longer the registered one from clearing the
    // entry of its successor.
    if (currentController() == this)
        currentController() = nullptr;
}

void OGNewWebArchiveWindowController::windowDidLoad()
{
    m_window = new QDialog;
    m_window->setObjectName(QStringLiteral("OGNewWebArchivePanel"));
    m_window->setWindowTitle(text("New Web Archive"));
    m_window->setMinimumWidth(420);

    m_nameEditField = new QLineEdit;
    m_nameEditField->setObjectName(QStringLiteral("nameEditField"));
    m_URLStringEditField = new QLineEdit;
    m_URLStringEditField->setObjectName(QStringLiteral("URLStringEditField"));
    m_URLStringEditField->setPlaceholderText(QStringLiteral("https://"));

    auto* buttons = new QDialogButtonBox;
    QPushButton* cancelButton = buttons->addButton(text("Cancel"), QDialogButtonBox::RejectRole);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_addButton = buttons->addButton(text("Add"), QDialogButtonBox::AcceptRole);
    m_addButton->setObjectName(QStringLiteral("addButton"));
    m_addButton->setDefault(true);
    disconnect(buttons, nullptr, m_window, nullptr);
    connect(m_addButton, &QPushButton::clicked, this, &OGNewWebArchiveWindowController::ok);
    connect(cancelButton, &QPushButton::clicked, this, &OGNewWebArchiveWindowController::cancel);

    auto* form = new QFormLayout;
    form->addRow(text("Name:"), m_nameEditField);
    form->addRow(text("URL:"), m_URLStringEditField);
    auto* layout = new QVBoxLayout(m_window);
    layout->addLayout(form);
    layout->addWidget(buttons);

    // Updating with each edit, not just at its end, keeps canAdd, and with it the Add button, in
    // step with the typing.
    ui::BindingOptions continuous;
    continuous.continuouslyUpdatesValue = true;
    ui::bind(m_nameEditField, QStringLiteral("value"), this, QStringLiteral("name"), continuous);
    ui::bind(m_URLStringEditField, QStringLiteral("value"), this, QStringLiteral("URLString"), continuous);
    ui::bind(m_addButton, QStringLiteral("enabled"), this, QStringLiteral("canAdd"));

    // Runs after the bindings are made, so the values reach the fields through the change signals.
    // If no name was found, the keyboard focus goes to the URL field.
    fillFromPasteboard();
    if (m_name.isEmpty())
        m_URLStringEditField->setFocus(Qt::OtherFocusReason);
    new ui::WindowFrameAutosave(m_window, FrameAutosaveName);
}

// Leaves both fields untouched unless the clipboard holds a URL that can be archived. The name is
// the title that came with the URL, else the one the mapper derives from it, else empty.
void OGNewWebArchiveWindowController::fillFromPasteboard()
{
    QString title;
    const std::optional<QUrl> url =
        PasteboardURL::URLFromPasteboard(QApplication::clipboard()->mimeData(), PasteboardURL::AllowStringURLs, &title);
    if (!url || !WebArchiveURLPolicy::canInitWithURL(*url))
        return;
    // The encoded form is shown, so a space in the path appears as %20.
    setURLString(QString::fromUtf8(url->toEncoded()));
    if (title.isEmpty())
        title = OGURLToNameMapper::sharedURLToNameMapper().nameForURL(*url).value_or(QString());
    setName(title);
}

void OGNewWebArchiveWindowController::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit nameChanged();
}

void OGNewWebArchiveWindowController::setURLString(const QString& URLString)
{
    if (URLString == m_URLString)
        return;
    // Taken before the assignment because canAdd() is computed from m_URLString. Going from an
    // empty string to an acceptable URL turns it from false to true and emits canAddChanged()
    // once; further edits that stay acceptable emit just URLStringChanged().
    const bool before = canAdd();
    m_URLString = URLString;
    emit URLStringChanged();
    if (canAdd() != before)
        emit canAddChanged();
}

// The text must both parse as a URL and pass the archive policy; ok() and the Add button rest on
// this same test through canAdd().
bool OGNewWebArchiveWindowController::canAddURLString(const QString& URLString)
{
    if (URLString.isEmpty())
        return false;
    const std::optional<QUrl> url = URLWithString(URLString, true);
    return url && WebArchiveURLPolicy::canInitWithURL(*url);
}

bool OGNewWebArchiveWindowController::canAdd() const
{
    return canAddURLString(m_URLString);
}

void OGNewWebArchiveWindowController::ok()
{
    // Return reaches the default button even while it is disabled.
    if (!canAdd()) {
        ui::beep();
        return;
    }
    ui::Sheet::end(m_window, ui::Sheet::OK);
}

void OGNewWebArchiveWindowController::cancel()
{
    ui::Sheet::end(m_window, ui::Sheet::Cancel);
}

// Runs for both outcomes, but Cancel skips the completion. The controller stays registered while
// the completion runs, so current() still returns it there.
void OGNewWebArchiveWindowController::sheetDidEnd(int code)
{
    if (m_window)
        m_window->hide();
    if (code == ui::Sheet::OK && m_completion)
        m_completion(m_name, m_URLString);
    if (currentController() == this)
        currentController() = nullptr;
    // Deferred, since this runs inside the sheet's callback and the object must outlive the call.
    deleteLater();
}
