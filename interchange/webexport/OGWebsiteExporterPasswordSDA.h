#pragma once

#include "platform/core/Error.h"

#include <QString>
#include <expected>

// The secret of a password item as the export's password script encrypts it
// with the export password; a string a page can hold as it is.
std::expected<QString, Error> OGWebsiteExporterPasswordSDA(const QString& secret, const QString& exportPassword);
