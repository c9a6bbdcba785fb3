#pragma once

#include "support/WaitFor.h"

#include <QString>
#include <QVariant>
#include <QWebEnginePage>

// Runs `script` in the page's main world and answers its result, waiting
// for it (a guard against hanging, not a measure).
inline QVariant evaluateInPage(QWebEnginePage* page, const QString& script, int timeoutMs = 20000)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    waitFor([&] { return done; }, timeoutMs);
    return result;
}
