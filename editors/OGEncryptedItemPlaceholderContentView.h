#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QSize>
#include <QWidget>

// What stands in for an encrypted item's content while it is locked: the
// document of a scroll view, as large as the scroll view leaves (scroll bars
// and frame taken off) but never smaller than 200 x 200 points, so that a
// tiny pane scrolls to its message instead of cutting it. Its last child
// (the message with its Decrypt for Viewing button) sits centred across and
// a third of the way down.
class OGEncryptedItemPlaceholderContentView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int MinimumDimension = 200;

    explicit OGEncryptedItemPlaceholderContentView(QWidget* parent = nullptr);

    // Makes this view the document of `scrollView` and follows its size from
    // now on.
    void setEnclosingScrollView(QScrollArea* scrollView);
    QScrollArea* enclosingScrollView() const { return m_scrollView; }

    // The size for a scroll view: what its frame leaves for content, at
    // least MinimumDimension each way.
    static QSize contentSizeForScrollView(const QScrollArea& scrollView);
    // Where a group of `groupSize` goes in a view of `viewSize`.
    static QPoint messageOriginForSize(const QSize& viewSize, const QSize& groupSize);

    // Sizes the view from its scroll view and places the message.
    void tile();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    QWidget* messageGroup() const;
    void placeMessageGroup();

    QPointer<QScrollArea> m_scrollView;
    QObject* m_scrollViewObject = nullptr;
};
