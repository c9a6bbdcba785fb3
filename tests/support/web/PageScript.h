#pragma once

#include "support/WaitFor.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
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

// Copies the files below `from` (a folder or a ":/" resource folder) to `to`,
// so that pages opened from disk find them as a site would hold them.
inline bool copyFolderTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(source, target))
            return false;
    }
    return true;
}
