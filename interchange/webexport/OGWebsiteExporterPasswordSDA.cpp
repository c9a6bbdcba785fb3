#include "interchange/webexport/OGWebsiteExporterPasswordSDA.h"

#include "interchange/webexport/OGJavaScript.h"

#include <QRegularExpression>

QString OGWebsiteExporterSiteContentPath()
{
    return QStringLiteral(":/OGWebsiteExporterSiteContent");
}

QString OGWebsiteExporterSDAScriptPath()
{
    return OGWebsiteExporterSiteContentPath() + QStringLiteral("/js/sda.js");
}

std::expected<QString, Error> OGWebsiteExporterPasswordSDA(const QString& secret, const QString& exportPassword,
                                                           const QString& scriptPath)
{
    auto script = OGJavaScript::fromFile(scriptPath);
    if (!script)
        return std::unexpected(script.error());
    auto result = (*script)->executeFunctionNamed(QStringLiteral("sk_make_sda"), {secret, exportPassword});
    if (!result)
        return std::unexpected(result.error());
    // The page takes the text as it is, so a script that answered anything
    // else must not reach it.
    static const QRegularExpression pageSafe(QStringLiteral("^[A-Za-z0-9._:-]+$"));
    const QString sda = result->metaType().id() == QMetaType::QString ? result->toString() : QString();
    if (!pageSafe.match(sda).hasMatch()) {
        QVariantMap info{{Error::LocalizedFailureReasonKey,
                          QStringLiteral("The password script answered something other than a sealed secret.")}};
        return std::unexpected(Error(OGJavaScript::ErrorDomain, OGJavaScript::ResultConversionError, info));
    }
    return sda;
}
