#pragma once

#include <QScrollArea>
#include <QString>

// A scroll area that announces each scroll of its content on the default
// notification centre, for views that keep something in step with it.
class OGScrollView : public QScrollArea
{
    Q_OBJECT

public:
    static inline const QString DidScrollDocumentViewNotification =
        QStringLiteral("OGScrollViewDidScrollDocumentViewNotification");

    explicit OGScrollView(QWidget* parent = nullptr);

protected:
    void scrollContentsBy(int dx, int dy) override;
};
