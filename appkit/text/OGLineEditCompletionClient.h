#pragma once

#include "appkit/text/OGTextViewCompletionClient.h"

#include <QObject>
#include <QPointer>

class QLineEdit;

// Lets a line edit complete through the shared completion list: the
// candidate shows in place of the typed word with its untyped rest selected,
// as a text view shows it. Owned by the line edit (a child object), so it
// goes when the field goes.
class OGLineEditCompletionClient : public QObject, public OGTextViewCompletionClient
{
    Q_OBJECT

public:
    explicit OGLineEditCompletionClient(QLineEdit* lineEdit);

    QLineEdit* lineEdit() const { return m_lineEdit; }

    QWidget* completionWidget() const override;
    QString completionText() const override;
    std::optional<QRect> completionRectForRange(const TextRange& range) const override;
    void insertCompletion(const QString& word, const TextRange& range, OGTextMovement movement, bool isFinal) override;

    // The word being typed before the caret: from the last blank (or the
    // start) to the caret; nothing when the caret is not at its end or text
    // is selected past it.
    virtual TextRange rangeForUserCompletion() const;

private:
    QPointer<QLineEdit> m_lineEdit;
    // How long the candidate shown at the range is, while one is shown: the
    // range keeps the typed word's length, the field holds the candidate.
    int m_shownLength = -1;
    int m_shownLocation = -1;
};
