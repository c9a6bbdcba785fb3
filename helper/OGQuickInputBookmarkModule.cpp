/*
 * Keeps one address in the module's parameters, filled from the pasteboard or through a text field
 * bound to the same key. The parameter is what counts: canCreateItem reads it and never looks at
 * the field, so prefilling needs no view. commitEditing trims the stored text and drops it when
 * nothing is left.
 */
#include "helper/OGQuickInputBookmarkModule.h"

#include "foundation/OGURLToNameMapper.h"
#include "model/PasteboardURL.h"
#include "platform/ui/Binding.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/Strings.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QMimeData>

OGQuickInputBookmarkModule::OGQuickInputBookmarkModule(const QVariantMap& configuration, QObject* parent)
    : OGQuickInputModule(configuration, parent)
{
}

bool OGQuickInputBookmarkModule::canCreateItem() const
{
    return !parameters().value(URLStringKey).toString().isEmpty();
}

bool OGQuickInputBookmarkModule::canPrefillWithPasteboard(const QMimeData* pasteboard, bool* shouldSelect) const
{
    const auto url =
        pasteboard ? PasteboardURL::URLFromPasteboard(pasteboard, PasteboardURL::AllowStringURLs) : std::nullopt;
    // Written even when no URL was found, so the caller's flag always has a value after the call.
    if (shouldSelect)
        *shouldSelect = url && !url->isLocalFile();
    return url.has_value();
}

void OGQuickInputBookmarkModule::prefillWithPasteboard(const QMimeData* pasteboard, QString* name, QString*)
{
    QString title;
    const auto url = PasteboardURL::URLFromPasteboard(pasteboard, PasteboardURL::AllowStringURLs, &title);
    if (!url)
        return;
    // Stored before the name is considered, so a caller that passes no name still gets the address
    // filled in.
    setParameter(URLStringKey, url->toString(QUrl::FullyEncoded));
    if (!name)
        return;
    // A title that came with the URL wins over one derived from the address. When the mapper has
    // none either, the name becomes empty.
    if (title.isEmpty())
        title = OGURLToNameMapper::sharedURLToNameMapper().nameForURL(*url).value_or(QString());
    *name = title;
}

bool OGQuickInputBookmarkModule::commitEditing()
{
    // The base class goes first, so the text trimmed below is read after whatever it commits. Its
    // result is returned unchanged: a missing address does not count as a failed commit.
    const bool committed = OGQuickInputModule::commitEditing();
    // Blanks typed around an address are no part of it; none is no address.
    const QString text = parameters().value(URLStringKey).toString().trimmed();
    if (text.isEmpty())
        removeParameter(URLStringKey);
    else
        setParameter(URLStringKey, text);
    return committed;
}

QLineEdit* OGQuickInputBookmarkModule::urlField()
{
    // Called for its side effect: the field exists only once loadView has run.
    view();
    return m_urlField;
}

QWidget* OGQuickInputBookmarkModule::loadView()
{
    auto* view = new QWidget;
    auto* layout = new QFormLayout(view);
    m_urlField = new QLineEdit(view);
    m_urlField->setObjectName(QStringLiteral("URLStringField"));
    layout->addRow(ui::localizedString(QStringLiteral("URL:")), m_urlField);
    // As typed: the create button follows the address.
    ui::BindingOptions continuous;
    continuous.continuouslyUpdatesValue = true;
    ui::bind(m_urlField, QStringLiteral("value"), objectController(), QStringLiteral("selection.") + URLStringKey,
             continuous);
    return view;
}
