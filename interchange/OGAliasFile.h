#pragma once

#include "platform/core/Error.h"

#include <QString>
#include <expected>
#include <optional>

// The desktop's persistent link to another file, folder or program. Finder
// alias records (and the Finder information and custom icon that go with
// them) exist only on a Mac; here an alias is a symbolic link to the
// target's absolute path, which is what the file manager's alias test and
// resolution treat as one.
class OGAliasFile
{
public:
    // The platform's status-code domain, and its duplicate-file-name code.
    static inline const QString OSStatusErrorDomain = QStringLiteral("NSOSStatusErrorDomain");
    static constexpr qint64 DuplicateFilenameError = -48;

    static bool isAliasFileAtPath(const QString& path);
    // Nothing when the path is no alias file.
    static std::optional<OGAliasFile> aliasFileWithPath(const QString& path);

    const QString& path() const { return m_path; }

    std::expected<QString, Error> resolvedPath() const { return resolvedPathWithOptions(0); }
    std::expected<QString, Error> resolvedPathWithOptions(unsigned options) const;

    // Errors: Cocoa 4 when the target or the alias's folder does not exist,
    // status -48 when anything (a dangling link included) is at the alias
    // path, which is left untouched, Cocoa 514 for a name longer than 255
    // units, and the system's own error when the link cannot be made.
    static std::expected<void, Error> createAliasAtPath(const QString& aliasPath, const QString& targetPath);

private:
    explicit OGAliasFile(QString path) : m_path(std::move(path)) {}

    QString m_path;
};
