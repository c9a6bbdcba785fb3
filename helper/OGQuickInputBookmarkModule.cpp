#include "helper/OGQuickInputBookmarkModule.h"

#include "foundation/OGURLToNameMapper.h"
#include "model/PasteboardURL.h"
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
    const QString text = url->toString(QUrl::FullyEncoded);
    setParameter(URLStringKey, text);
    urlField()->setText(text);
    if (!name)
        return;
    if (title.isEmpty())
        title = OGURLToNameMapper::sharedURLToNameMapper().nameForURL(*url).value_or(QString());
    *name = title;
}

void OGQuickInputBookmarkModule::resetParameters()
{
    OGQuickInputModule::resetParameters();
    urlField()->clear();
}

bool OGQuickInputBookmarkModule::commitEditing()
{
    if (!m_urlField)
        return true;
    const QString text = m_urlField->text().trimmed();
    if (text.isEmpty())
        removeParameter(URLStringKey);
    else
        setParameter(URLStringKey, text);
    return true;
}

QLineEdit* OGQuickInputBookmarkModule::urlField()
{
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
    // The create button follows what is typed.
    connect(m_urlField, &QLineEdit::textEdited, this, [this] { commitEditing(); });
    return view;
}
