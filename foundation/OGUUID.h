#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QString>
#include <array>
#include <compare>
#include <cstdint>
#include <expected>

// A universally unique identifier. The string form is 36 upper-case
// hexadecimal characters in groups of 8-4-4-4-12; bytes appear in the order of
// their hexadecimal pairs. Fresh identifiers are random (version 4).
class OGUUID
{
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // A new random identifier.
    OGUUID();

    static OGUUID UUID() { return OGUUID(); }
    // The string form of a new random identifier: how every stored object gets its uuid.
    static QString UUIDString() { return OGUUID().string(); }
    // Accepts either case; anything but the 8-4-4-4-12 hexadecimal form
    // (empty, braces, wrong length, stray characters) is refused with an error
    // of the Cocoa domain, code 2048.
    static std::expected<OGUUID, Error> UUIDWithString(const QString& string);
    static OGUUID UUIDWithBytes(const Bytes& bytes) { return OGUUID(bytes); }
    // Exactly 16 bytes, else an error.
    static std::expected<OGUUID, Error> UUIDWithData(const QByteArray& data);

    explicit OGUUID(const Bytes& bytes) : m_bytes(bytes) {}

    QString string() const;
    const Bytes& bytes() const { return m_bytes; }
    QByteArray data() const;

    // Unsigned byte order, which is also the order of the string forms.
    std::strong_ordering compare(const OGUUID& other) const { return m_bytes <=> other.m_bytes; }
    bool isEqualToUUID(const OGUUID& other) const { return m_bytes == other.m_bytes; }
    auto operator<=>(const OGUUID& other) const = default;
    bool operator==(const OGUUID& other) const = default;

private:
    Bytes m_bytes;
};

size_t qHash(const OGUUID& uuid, size_t seed = 0) noexcept;
