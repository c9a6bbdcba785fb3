#pragma once

#include <QPlainTextEdit>
#include <QStringList>

class QMimeData;

// The link field of the edit-link sheet: plain text only, and a list of
// files dropped or pasted into it becomes their file URLs, one per line, so
// that a link to a document is made by dragging the document in. Return and
// Enter reach the sheet (they press its default button) instead of breaking
// the line, as in any one-line field.
class OGEditLinkFieldEditor : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit OGEditLinkFieldEditor(QWidget* parent = nullptr);

    QString stringValue() const { return toPlainText(); }
    void setStringValue(const QString& text) { setPlainText(text); }

    // The file URLs of the local files `source` carries, fully encoded (a
    // space is "%20"); empty when it carries none.
    static QStringList fileURLStrings(const QMimeData* source);

    QSize sizeHint() const override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
