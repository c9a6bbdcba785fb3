/*
 * Seals a password for its page by calling a script function through a pointer that the script
 * engine installs from outside, so this code needs no link to the engine. The sealing call loads
 * the plug-in when no pointer is set, runs the script and checks the answer's form before handing
 * it on.
 */
#include "interchange/webexport/OGWebsiteExporterPasswordSDA.h"

#include "interchange/webexport/OGJavaScriptErrors.h"
#include "platform/core/PlugIns.h"

#include <QRegularExpression>
#include <atomic>

namespace {
// Atomic, so that one thread may install the caller while another reads it.
std::atomic<OGScriptFunctionCaller> s_scriptFunctionCaller{nullptr};
} // namespace

void OGWebsiteExporterSetScriptFunctionCaller(OGScriptFunctionCaller caller)
{
    s_scriptFunctionCaller = caller;
}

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
    if (!s_scriptFunctionCaller) {
        if (auto loaded = PlugIns::load(QStringLiteral("javascript")); !loaded)
            return std::unexpected(loaded.error());
    }
    // Read again after the load, as the plug-in may have loaded without installing a caller; the
    // local copy keeps check and call on the same pointer.
    const OGScriptFunctionCaller call = s_scriptFunctionCaller;
    if (!call)
        return std::unexpected(Error::withDescription(OGJavaScriptErrors::Domain,
                                                      OGJavaScriptErrors::ContextCreationError,
                                                      QStringLiteral("The password script cannot be run here.")));
    auto result = call(scriptPath, QStringLiteral("sk_make_sda"), {secret, exportPassword});
    if (!result)
        return std::unexpected(result.error());
    // The page takes the text as it is, so a script that answered anything
    // else must not reach it.
    static const QRegularExpression pageSafe(QStringLiteral("^[A-Za-z0-9._:-]+$"));
    // An answer that is not a string becomes empty, and the pattern's "+" then refuses it.
    const QString sda = result->metaType().id() == QMetaType::QString ? result->toString() : QString();
    if (!pageSafe.match(sda).hasMatch()) {
        QVariantMap info{{Error::LocalizedFailureReasonKey,
                          QStringLiteral("The password script answered something other than a sealed secret.")}};
        return std::unexpected(Error(OGJavaScriptErrors::Domain, OGJavaScriptErrors::ResultConversionError, info));
    }
    return sda;
}
