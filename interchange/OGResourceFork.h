#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <expected>
#include <optional>

// A resource fork in the classic resource-file layout (big-endian): a
// 16-byte header, the resource data (each a 4-byte length and the bytes) and
// the resource map (type list, reference lists, name list). Linux has no
// forks; clipping files keep theirs in an AppleDouble sidecar, and this class
// reads and writes its contents.
//
// Reading trusts nothing: every offset and count is checked against the
// bytes, so a truncated or crafted fork gives an Error, never a read out of
// bounds.
class OGResourceFork
{
public:
    struct Resource
    {
        quint32 type = 0;
        qint16 resourceID = 0;
        QString name;
        quint8 attributes = 0;
        QByteArray data;
    };

    static std::expected<OGResourceFork, Error> fromData(const QByteArray& data);
    // Fails when the fork cannot be laid out: resource data beyond the 16 MB
    // that the map's 24-bit offsets reach, or a map beyond its 16-bit offsets.
    std::expected<QByteArray, Error> data() const;

    // The types present, in the map's order (the order in which they were first added).
    QList<quint32> types() const;
    const Resource* resource(quint32 type, qint16 resourceID) const;
    // The first resource of `type` in the map's order.
    const Resource* firstResource(quint32 type) const;
    // Adds a resource; one with the same type and ID is replaced in place.
    void addResource(quint32 type, qint16 resourceID, const QByteArray& data, const QString& name = {});
    const QList<Resource>& resources() const { return m_resources; }
    bool isEmpty() const { return m_resources.isEmpty(); }

    // Four-character codes as text and back: exactly four characters, each
    // one byte (Latin-1); anything else is no code.
    static QString stringFromCode(quint32 code);
    static std::optional<quint32> codeFromString(const QString& string);

    // The description of fork errors names what was damaged.
    static Error damagedForkError(const QString& reason);

private:
    QList<Resource> m_resources;
};
