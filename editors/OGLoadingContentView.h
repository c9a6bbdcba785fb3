#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

// Covers content that is still on its way from cloud storage: a busy bar and
// a line saying so, centred over the covered view until the content arrives.
class OGLoadingContentView : public QWidget
{
    Q_OBJECT

public:
    explicit OGLoadingContentView(QWidget* parent = nullptr);

    QLabel* messageLabel() const { return m_message; }
    QProgressBar* progressIndicator() const { return m_progress; }

private:
    QLabel* m_message;
    QProgressBar* m_progress;
};
