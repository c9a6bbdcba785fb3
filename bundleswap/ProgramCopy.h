#pragma once

#include <QString>
#include <expected>

namespace bundleswap {

// A copy of the program as `cmake --install` lays it out: a folder (not a
// link to one) with an executable bin/Varnoth and the desktop entry
// share/applications/com.orlenwick.varnoth4.desktop.
class ProgramCopy
{
public:
    static const QString ExecutablePath;
    static const QString DesktopEntryPath;

    // Whether `folder` is a copy; the reason when it is not.
    static std::expected<void, QString> check(const QString& folder);

    // The name the user knows it by: the desktop entry's Name, else the
    // folder's name without its extension, else "<UNKNOWN>".
    static QString applicationName(const QString& folder);

    // The icon file its desktop entry names, from the copy's own hicolor
    // theme (the largest picture first); empty when there is none.
    static QString iconPath(const QString& folder);

    // Runs the copy's `bin/Varnoth --version`, which touches nothing: it must
    // exit 0 within `timeoutMs`. Its first line, or the reason it failed.
    static std::expected<QString, QString> version(const QString& folder, int timeoutMs = 10000);

private:
    // A key of the entry's [Desktop Entry] group, unlocalised.
    static QString desktopEntryValue(const QString& folder, const QString& key);
};

} // namespace bundleswap
