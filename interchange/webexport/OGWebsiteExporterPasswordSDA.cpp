#include "interchange/webexport/OGWebsiteExporterPasswordSDA.h"

// Stand-in until the script runner is merged: no secret leaves unencrypted.
std::expected<QString, Error> OGWebsiteExporterPasswordSDA(const QString&, const QString&)
{
    return std::unexpected(Error::withDescription(QStringLiteral("OGErrorDomain"), 6300,
                                                  QStringLiteral("The password script is not available.")));
}
