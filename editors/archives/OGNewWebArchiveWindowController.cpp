/*
 * Gathers a name and a URL for a new web archive in a sheet and passes them to a completion. The
 * fields are bound to the controller's properties before the clipboard is read, so values found
 * there reach the fields through the same setters as typed ones. Only the URL decides canAdd():
 * the name may stay empty. One slot holds the open controller; it is emptied when the sheet ends,
 * ahead of the delayed deletion.
 */
#include "editors/archives/OGNewWebArchiveWindowController.h"

#include "foundation/OGURLToNameMapper.h"
#include "foundation/URLExtensions.h"
#include "model/PasteboardURL.h"
#include "platform/core/SharedServices.h"
#include "platform/ui/Binding.h"
#include "platform/ui/WindowFrameAutosave.h"
#include "platform/webarchive/WebArchiveURLPolicy.h"

#include <QApplication>
#include <QClipboard>
#include <QFormLayout>

namespace {

QPointer<OGNewWebArchiveWindowController>& currentController()
{
    static QPointer<OGNewWebArchiveWindowController> controller;
    return controller;
}

} // namespace

OGNewWebArchiveWindowController* OGNewWebArchiveWindowController::beginNewWebArchiveSheet(QWidget* window,
                                                                                          Completion completion)
{
    if (bringForward(currentController()))
        return currentController();
    auto* controller = new OGNewWebArchiveWindowController(std::move(completion));
    currentController() = controller;
    // A sheet still up at exit ends with the shared windows.
    SharedServices::add(&currentController(), [] { delete currentController().data(); });
    controller->windowDidLoad();
    controller->beginSheet(window);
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
    if (currentController() == this)
        currentController() = nullptr;
}

void OGNewWebArchiveWindowController::windowDidLoad()
{
    m_nameEditField = new QLineEdit;
    m_nameEditField->setObjectName(QStringLiteral("nameEditField"));
    m_URLStringEditField = new QLineEdit;
    m_URLStringEditField->setObjectName(QStringLiteral("URLStringEditField"));
    m_URLStringEditField->setPlaceholderText(QStringLiteral("https://"));
    auto* form = new QFormLayout;
    form->addRow(text("Name:"), m_nameEditField);
    form->addRow(text("URL:"), m_URLStringEditField);
    makeWindow(QStringLiteral("OGNewWebArchivePanel"), text("New Web Archive"), form);
    window()->setMinimumWidth(420);

    ui::BindingOptions continuous;
    continuous.continuouslyUpdatesValue = true;
    ui::bind(m_nameEditField, QStringLiteral("value"), this, QStringLiteral("name"), continuous);
    ui::bind(m_URLStringEditField, QStringLiteral("value"), this, QStringLiteral("URLString"), continuous);
    ui::bind(addButton(), QStringLiteral("enabled"), this, QStringLiteral("canAdd"));

    fillFromPasteboard();
    // An empty name means the clipboard gave no usable URL, or one without title or mapped name;
    // the URL field is then the place to start.
    if (m_name.isEmpty())
        m_URLStringEditField->setFocus(Qt::OtherFocusReason);
    new ui::WindowFrameAutosave(window(), FrameAutosaveName);
}

void OGNewWebArchiveWindowController::fillFromPasteboard()
{
    QString title;
    const std::optional<QUrl> url =
        PasteboardURL::URLFromPasteboard(QApplication::clipboard()->mimeData(), PasteboardURL::AllowStringURLs, &title);
    if (!url || !WebArchiveURLPolicy::canInitWithURL(*url))
        return;
    // The field gets the encoded form, so a space in the path reads as %20.
    setURLString(QString::fromUtf8(url->toEncoded()));
    // The clipboard's own title wins; the mapper is asked only without one, and when it has no
    // name either, the name stays empty.
    if (title.isEmpty())
        title = OGURLToNameMapper::sharedURLToNameMapper().nameForURL(*url).value_or(QString());
    setName(title);
}

void OGNewWebArchiveWindowController::setName(const QString& name)
{
    if (name == m_name)
        return;
    // canAdd() does not depend on the name, so unlike in setURLString() nothing else is announced.
    m_name = name;
    emit nameChanged();
}

void OGNewWebArchiveWindowController::setURLString(const QString& URLString)
{
    if (URLString == m_URLString)
        return;
    // Taken before the change: going from an empty field to an accepted URL emits canAddChanged,
    // going from one accepted URL to another does not.
    const bool before = canAdd();
    m_URLString = URLString;
    emit URLStringChanged();
    if (canAdd() != before)
        emit canAddChanged();
}

bool OGNewWebArchiveWindowController::canAddURLString(const QString& URLString)
{
    if (URLString.isEmpty())
        return false;
    // Text must both parse and pass the policy that the clipboard's URL has to pass, so typing and
    // pasting are held to the same policy.
    const std::optional<QUrl> url = URLWithString(URLString, true);
    return url && WebArchiveURLPolicy::canInitWithURL(*url);
}

bool OGNewWebArchiveWindowController::canAdd() const
{
    return canAddURLString(m_URLString);
}

void OGNewWebArchiveWindowController::handOver()
{
    // The URL goes out as the text of the field, not as the QUrl parsed for the check.
    if (m_completion)
        m_completion(m_name, m_URLString);
}

void OGNewWebArchiveWindowController::sheetEnded()
{
    if (currentController() == this)
        currentController() = nullptr;
}
