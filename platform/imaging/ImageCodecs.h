#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <optional>

// Which image types can be read and written here: the types whose Qt image
// plugin is installed (qt6-image-formats-plugins adds TIFF, WebP, icons and
// Targa to Qt's own). One process-wide instance; safe from any thread.
class ImageCodecs
{
public:
    static ImageCodecs& shared();
    // Puts the shared instance back as it was at start (no exclusions); for tests.
    static void resetShared();

    // Types left out of readableTypes(), with every type that conforms to
    // one of them. The application excludes "public.camera-raw-image".
    QStringList excludedReadableTypes() const;
    void setExcludedReadableTypes(const QStringList& types);

    // Every type with a reader here, in the order of ImageType::all(),
    // except the excluded ones and PDF and Illustrator documents (which are
    // documents, not images, wherever a plugin offers to read them).
    QStringList readableTypes() const;
    // Every type with a writer here, unfiltered.
    QStringList writableTypes() const;

    // Whether the type conforms to one of the lists above.
    bool isReadableType(const QString& type) const;
    bool isWritableType(const QString& type) const;

    // Whether a codec exists at all, exclusions aside: the test of whether
    // bytes of this type can be decoded or must be kept as they are.
    static bool hasReader(const QString& type);
    static bool hasWriter(const QString& type);

private:
    ImageCodecs() = default;

    mutable QMutex m_mutex;
    QStringList m_excluded;
    mutable std::optional<QStringList> m_readable;
    mutable std::optional<QStringList> m_writable;
};
