#pragma once

#include <QByteArray>
#include <QMetaType>

// Bytes that already are JSON text; the writer copies them unchanged.
class CSerializedJSONData
{
public:
    CSerializedJSONData() = default;
    explicit CSerializedJSONData(QByteArray data) : m_data(std::move(data)) {}

    const QByteArray& data() const { return m_data; }
    void setData(const QByteArray& data) { m_data = data; }

    bool operator==(const CSerializedJSONData&) const = default;

private:
    QByteArray m_data;
};
Q_DECLARE_METATYPE(CSerializedJSONData)
