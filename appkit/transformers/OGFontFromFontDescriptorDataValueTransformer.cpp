/*
 * Converts between a stored font description and a QFont, and binds a widget's font to a
 * preference through that conversion. A description is checked for family and size before Qt
 * parses it; one that fails gives the instance's fallback font, if it has one.
 */
#include "appkit/transformers/OGFontFromFontDescriptorDataValueTransformer.h"

#include "platform/ui/Binding.h"
#include "platform/ui/UserDefaultsController.h"

#include <QApplication>
#include <QFontDatabase>
#include <algorithm>
#include <memory>

namespace {

// Ignores case, so a family stored in other capitals still counts as installed.
bool isFamilyAvailable(const QString& family)
{
    const QStringList families = QFontDatabase::families();
    return std::any_of(families.cbegin(), families.cend(),
                       [&](const QString& known) { return known.compare(family, Qt::CaseInsensitive) == 0; });
}

// Qt would quietly substitute another family, and a stored form with an
// absurd size would make an unusable font: both count as no font.
std::optional<QFont> fontFromDescription(const QString& description)
{
    const QStringList parts = description.split(QLatin1Char(','));
    if (parts.size() < 2 || parts.at(0).trimmed().isEmpty())
        return std::nullopt;
    bool ok = false;
    // Sizes must lie above 0 and below 1000: "Family,12" goes on to the family check, while
    // "Family,0" and "Family,1000" do not. QFont writes -1 as the point size of a font sized in
    // pixels, so that form is rejected too.
    const double size = parts.at(1).toDouble(&ok);
    if (!ok || size <= 0 || size >= 1000 || !isFamilyAvailable(parts.at(0).trimmed()))
        return std::nullopt;
    QFont font;
    if (!font.fromString(description.trimmed()))
        return std::nullopt;
    return font;
}

} // namespace

QString OGFontFromFontDescriptorDataValueTransformer::transformerName()
{
    return QStringLiteral("OGFontFromFontDescriptorDataValueTransformer");
}

void OGFontFromFontDescriptorDataValueTransformer::registerTransformerName()
{
    // A static local is initialised once, even when several threads arrive together, so the
    // registration runs a single time.
    static const bool registered = [] {
        ui::ValueTransformer::setValueTransformer(transformerName(),
                                                  std::make_shared<OGFontFromFontDescriptorDataValueTransformer>());
        return true;
    }();
    Q_UNUSED(registered);
}

QVariant OGFontFromFontDescriptorDataValueTransformer::transformedValue(const QVariant& value) const
{
    QString description;
    if (value.typeId() == QMetaType::QByteArray)
        description = QString::fromUtf8(value.toByteArray());
    else if (value.typeId() == QMetaType::QString)
        description = value.toString();
    else
        return {};
    if (const auto font = fontFromDescription(description))
        return *font;
    return m_fallbackFont ? QVariant(*m_fallbackFont) : QVariant();
}

QVariant OGFontFromFontDescriptorDataValueTransformer::reverseTransformedValue(const QVariant& value) const
{
    if (value.typeId() != QMetaType::QFont)
        return {};
    // The result is a byte array even where the preference was read from a string.
    return value.value<QFont>().toString().toUtf8();
}

void OGFontFromFontDescriptorDataValueTransformer::bindFontPreference(QWidget* widget, const QString& defaultsKey)
{
    registerTransformerName();
    // A separate instance carries the fallback font; setting it on the registered one would change
    // the results of everyone using that name.
    auto transformer = std::make_shared<OGFontFromFontDescriptorDataValueTransformer>();
    transformer->setFallbackFont(QApplication::font());
    ui::BindingOptions options;
    options.valueTransformer = transformer;
    // An unset preference is neither data nor a string, so the transformer gives nothing rather
    // than its fallback; the placeholder names the same font for that case. Both are taken now and
    // do not follow a later change of the application's font.
    options.nullPlaceholder = QApplication::font();
    ui::bind(widget, QStringLiteral("font"), &ui::UserDefaultsController::shared(),
             QStringLiteral("values.") + defaultsKey, options);
}
