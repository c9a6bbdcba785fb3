/*
 * Builds the form for a web bookmark and carries out its Open and Copy commands. An observation of
 * the selection's URL string keeps two flags current, which enable the buttons and the "openURL"
 * and "copyURL" actions alike. Both commands commit pending edits before they use the bookmark,
 * and beep when they cannot go on. After opening, a bookmark that went to the trash may close its
 * window through a handler that is installed once for the whole process.
 */
#include "editors/OGWebBookmarkEditViewController.h"

#include "model/OGWebBookmark.h"

#include "foundation/OGDateValueTransformer.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"
#include "platform/ui/UiLogging.h"
#include "platform/ui/ValidatedItem.h"
#include "platform/ui/ValueTransformer.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <mutex>

namespace {

// The handler all editors share. It is empty until setSaveAndCloseOwnWindowHandler is called, so
// callers test it before use. As a static inside a function it is constructed on first use,
// whatever the order of static initialisation.
OGWebBookmarkEditViewController::SaveAndCloseOwnWindow& saveAndCloseOwnWindow()
{
    static OGWebBookmarkEditViewController::SaveAndCloseOwnWindow handler;
    return handler;
}

// The date formatter's text for a date, and "Never" for none.
class LastOpenedDateTransformer : public ui::ValueTransformer
{
public:
    LastOpenedDateTransformer()
        : m_dates(OGDateValueTransformer::dateValueTransformerWithNullPlaceholderString(
            ui::localizedString(QStringLiteral("Never"), OGFormEditViewController::StringsTable)))
    {
    }

    QVariant transformedValue(const QVariant& value) const override { return m_dates->transformedValue(value); }
    QVariant reverseTransformedValue(const QVariant& value) const override
    {
        return m_dates->reverseTransformedValue(value);
    }
    bool allowsReverseTransformation() const override { return OGDateValueTransformer::allowsReverseTransformation(); }

private:
    // Does the actual conversion; this class adds the placeholder, looked up once at construction.
    std::unique_ptr<OGDateValueTransformer> m_dates;
};

} // namespace

void OGWebBookmarkEditViewController::registerClass()
{
    registerValueTransformers();
    registerControllerClass(ClassName, [](const QVariantMap& configuration) -> OGEditViewController* {
        return new OGWebBookmarkEditViewController(configuration);
    });
}

void OGWebBookmarkEditViewController::registerValueTransformers()
{
    static std::once_flag registered;
    // Both registerClass and the constructor come here, so an editor built without the registry
    // still finds the transformer by name. The flag lets only the first call register it.
    std::call_once(registered, [] {
        ui::ValueTransformer::setValueTransformer(LastOpenedDateTransformerName,
                                                  std::make_shared<LastOpenedDateTransformer>());
    });
}

void OGWebBookmarkEditViewController::setSaveAndCloseOwnWindowHandler(SaveAndCloseOwnWindow handler)
{
    saveAndCloseOwnWindow() = std::move(handler);
}

OGWebBookmarkEditViewController::OGWebBookmarkEditViewController(const QVariantMap& configuration, QObject* parent)
    : OGFormEditViewController(configuration, nullptr, parent)
{
    registerValueTransformers();
    // Follows the key path through the controller, so a change of the selected bookmark counts as
    // well as an edit of its URL.
    m_URLStringObservation = ui::KeyValue::observe(ui::KeyValue::fromObject(objectController()), u"selection.URLString",
                                                   [this] { URLStringChanged(); });
    // Sets the flags for content that is already there, since the observation reports only later
    // changes.
    URLStringChanged();
    // One test serves both actions: URLStringChanged gives m_canOpenURL and m_canCopyURL the same
    // value.
    const auto hasURL = [this](ui::ValidatedItem& item) { item.enabled = m_canOpenURL; };
    handleAction(
        QStringLiteral("openURL"), [this](QObject*) { openURL(); }, hasURL);
    handleAction(
        QStringLiteral("copyURL"), [this](QObject*) { copyURL(); }, hasURL);
}

OGWebBookmarkEditViewController::~OGWebBookmarkEditViewController()
{
    // The callback captures this and emits signals, so the observation ends before the rest of the
    // editor is taken apart.
    m_URLStringObservation.reset();
}

void OGWebBookmarkEditViewController::addFormFields(QFormLayout* form)
{
    addTextField(form, "Name:", QStringLiteral("name"));

    QHBoxLayout* line = addCompoundRow(form, "URL:");
    m_URLField = new QLineEdit;
    m_URLField->setObjectName(QStringLiteral("URLStringField"));
    line->addWidget(m_URLField, 1);
    m_openURLButton = addRowButton(line, "Open", QStringLiteral("openURLButton"));
    m_copyURLButton = addRowButton(line, "Copy", QStringLiteral("copyURLButton"));
    bindToSelection(m_URLField, QStringLiteral("value"), QStringLiteral("URLString"));
    // The buttons follow the properties through their change signals, so a button's state changes
    // only when URLStringChanged emits.
    ui::bind(m_openURLButton, QStringLiteral("enabled"), this, QStringLiteral("canOpenURL"));
    ui::bind(m_copyURLButton, QStringLiteral("enabled"), this, QStringLiteral("canCopyURL"));
    connect(m_openURLButton, &QPushButton::clicked, this, [this] { openURL(); });
    connect(m_copyURLButton, &QPushButton::clicked, this, [this] { copyURL(); });

    m_trashAfterOpeningBox = new QCheckBox(localized("Move to Trash after opening"));
    m_trashAfterOpeningBox->setObjectName(QStringLiteral("trashAfterOpeningBox"));
    form->addRow(QString(), m_trashAfterOpeningBox);
    bindToSelection(m_trashAfterOpeningBox, QStringLiteral("value"), QStringLiteral("trashAfterOpening"));

    // Read-only values: shown through "title", which never writes back.
    m_openedCountField = new QLabel;
    m_openedCountField->setObjectName(QStringLiteral("openedCountField"));
    form->addRow(localized("Times Opened:"), m_openedCountField);
    bindToSelection(m_openedCountField, QStringLiteral("title"), QStringLiteral("openedCount"));
    m_lastOpenedDateField = new QLabel;
    m_lastOpenedDateField->setObjectName(QStringLiteral("lastOpenedDateField"));
    form->addRow(localized("Last Opened:"), m_lastOpenedDateField);
    ui::BindingOptions dateOptions;
    dateOptions.valueTransformerName = LastOpenedDateTransformerName;
    bindToSelection(m_lastOpenedDateField, QStringLiteral("title"), QStringLiteral("lastOpenedDate"), dateOptions);
}

void OGWebBookmarkEditViewController::URLStringChanged()
{
    const objectstore::ObjectRef content = controllerContent();
    const QVariant URLString = content ? content->value(u"URLString") : QVariant();
    // No content gives an invalid QVariant, which is not a string and so counts as no URL; so does
    // an empty string or a value of another type.
    const bool hasURL = URLString.typeId() == QMetaType::QString && !URLString.toString().isEmpty();
    if (hasURL != m_canCopyURL) {
        // The flag is set before the signal, so that a binding which reads the property in
        // response gets the new value. An unchanged value emits nothing: going from one URL to
        // another leaves the buttons alone.
        m_canCopyURL = hasURL;
        emit canCopyURLChanged(hasURL);
    }
    if (hasURL != m_canOpenURL) {
        m_canOpenURL = hasURL;
        emit canOpenURLChanged(hasURL);
    }
}

bool OGWebBookmarkEditViewController::shouldAutosaveForModifiedPropertyName(const QString& propertyName,
                                                                            const QString& entityName) const
{
    // These two properties change through opening and not through typing. The entity name is
    // compared too, so that properties of the same name on another entity are left to the base
    // class.
    if (entityName == QLatin1String("WebBookmark")
        && (propertyName == QLatin1String("lastOpenedDate") || propertyName == QLatin1String("openedCount")))
        return true;
    return OGFormEditViewController::shouldAutosaveForModifiedPropertyName(propertyName, entityName);
}

void OGWebBookmarkEditViewController::copyURL()
{
    const auto bookmark = std::dynamic_pointer_cast<OGWebBookmark>(controllerContent());
    // Committing comes before the URL is read below, so text still being typed in the field is
    // part of what is copied.
    if (!objectController()->commitEditing() || !bookmark) {
        ui::beep();
        return;
    }
    auto* data = new QMimeData;
    data->setText(bookmark->URLString());
    // The clipboard takes ownership of the data, so it is not deleted here.
    QApplication::clipboard()->setMimeData(data);
}

void OGWebBookmarkEditViewController::openURL()
{
    const auto bookmark = std::dynamic_pointer_cast<OGWebBookmark>(controllerContent());
    // The order matters: a refused commit or a missing bookmark ends the test before
    // openInDefaultBrowser runs, so nothing is opened with a URL that was not committed.
    if (!objectController()->commitEditing() || !bookmark || !bookmark->openInDefaultBrowser()) {
        ui::beep();
        return;
    }
    // The bookmark went to the trash: a window that shows nothing else has
    // done its work. The library window's pane just follows its selection.
    if (isEmbeddedEditor() || !bookmark->trashAfterOpening() || !bookmark->isInTrash())
        return;
    // Reached only in a window of its own, with a bookmark that asks to be trashed and is in the
    // trash. Without a handler the window stays open and a warning is logged.
    if (const SaveAndCloseOwnWindow& handler = saveAndCloseOwnWindow())
        handler(this);
    else
        qCWarning(lcUi) << "no edit window to save and close after the bookmark went to the trash";
}
