#pragma once

#include "platform/core/Error.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <expected>

// The site content folder as the application carries it (a resource folder;
// the exporter copies it whole into the site's "site" folder), and the
// password script in it.
QString OGWebsiteExporterSiteContentPath();
QString OGWebsiteExporterSDAScriptPath();

// A password item's secret sealed under the export password by the password
// script's "sk_make_sda", as it stands in the password page: only letters,
// digits and "-_.:". Every call draws a new salt and iv, so two calls never
// give the same text. Loads the script anew on each call and runs it on the
// calling thread (which makes and drops its own engine). Fails with the
// runner's errors (a script or call error is 6301), also for an empty export
// password: nothing is sealed without one.
std::expected<QString, Error>
OGWebsiteExporterPasswordSDA(const QString& secret, const QString& exportPassword,
                             const QString& scriptPath = OGWebsiteExporterSDAScriptPath());

// Calls a global function of the script file with plain values (see
// OGJavaScript): how the password script runs. The script engine is the
// "javascript" plug-in, which hands its caller over as it starts (a program
// linking the engine itself does so as it starts); the first call without one
// loads the plug-in.
using OGScriptFunctionCaller = std::expected<QVariant, Error> (*)(const QString& scriptPath, const QString& function,
                                                                  const QVariantList& arguments);
void OGWebsiteExporterSetScriptFunctionCaller(OGScriptFunctionCaller caller);
