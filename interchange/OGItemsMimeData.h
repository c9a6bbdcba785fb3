#pragma once

#include <QMimeData>
#include <QStringList>

// The pasteboard content of copied or dragged items. Besides the data set on
// it, it offers the formats declared by OGItemsPasteboardRep and makes their
// data only when a reader asks for that format (the clipboard owner is asked
// by another program, or a drop reads it), through the shared converter.
class OGItemsMimeData : public QMimeData
{
public:
    OGItemsMimeData() = default;

    // The formats offered, in order; set data is added behind them.
    void declareTypes(const QStringList& formats) { m_declared = formats; }
    const QStringList& declaredTypes() const { return m_declared; }

    QStringList formats() const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QStringList m_declared;
};
