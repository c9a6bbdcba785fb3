#pragma once

#include "platform/pdf/PDFDocument.h"

#include <QAbstractScrollArea>
#include <QCache>
#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QUrl>
#include <functional>
#include <memory>

class QLineEdit;
class PDFRenderQueue;
class PDFFindJob;
namespace ui {
struct PrintTarget;
}

// A piece of text on one page: a range of the page's text (as
// PDFDocument::pageTextWithBoxes gives it) or, for a search match, only its
// rectangles. Rectangles are in points from the page's top left.
struct PDFSelection
{
    int pageIndex = -1;
    int start = 0;
    int length = 0;
    QList<QRectF> rects;
    QString string;
    QColor color;

    bool isEmpty() const { return pageIndex < 0 || rects.isEmpty(); }
};

// A paged view of a PDF document: display modes, page breaks, scale and
// autoscale, page commands with a back/forward history, text selection with
// the mouse, copy and print honouring the document's permissions, find, and
// highlighted selections.
//
// Pages are drawn by worker threads, each with a document of its own made
// from the same bytes, since a document may be used on one thread only. Only
// the visible pages and their neighbours are drawn, into a cache bounded in
// bytes; a page shows as a blank sheet until its image arrives.
class PDFView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    // The display modes, numbered as the stored display options number them.
    enum DisplayMode { SinglePage = 0, SinglePageContinuous = 1, TwoUp = 2, TwoUpContinuous = 3 };

    static constexpr double MinimumScaleFactor = 0.1;
    static constexpr double MaximumScaleFactor = 10.0;
    static constexpr double ZoomStep = 1.25;

    explicit PDFView(QWidget* parent = nullptr);
    ~PDFView() override;

    // The document given to the view, and the one it shows: the same, or a
    // copy reopened from its bytes with a password given in this view.
    std::shared_ptr<const PDFDocument> document() const { return m_document; }
    const PDFDocument* displayedDocument() const { return m_displayed.get(); }
    virtual void setDocument(std::shared_ptr<const PDFDocument> document);
    // Starts the drawing threads on bytes that are about to become the
    // document, so that they open it and draw the first page while the
    // caller parses the same bytes: call setDocument() with that document
    // next. Until then the view shows blank pages.
    void beginLoadingDocumentData(const QByteArray& data);
    // Reopens the shown document from its bytes with `password`; true when it
    // is then open (for an open password) and, when `permission` is given,
    // allows it. A refused password changes nothing.
    enum class Permission { None, Copy, Print };
    bool reopenWithPassword(const QString& password, Permission permission = Permission::None);
    // The document needs its open password (the view shows a field for it).
    bool isLocked() const;
    bool allowsCopying() const;
    bool allowsPrinting() const;

    int displayMode() const { return m_displayMode; }
    // Values outside the four modes are refused (false).
    virtual bool setDisplayMode(int mode);
    bool displaysPageBreaks() const { return m_displaysPageBreaks; }
    virtual void setDisplaysPageBreaks(bool displays);
    bool displaysAsBook() const { return m_displaysAsBook; }
    virtual void setDisplaysAsBook(bool asBook);
    bool shouldAntiAlias() const { return m_shouldAntiAlias; }
    virtual void setShouldAntiAlias(bool antiAlias);
    double greekingThreshold() const { return m_greekingThreshold; }
    virtual bool setGreekingThreshold(double threshold);
    double scaleFactor() const { return m_scaleFactor; }
    // Turns autoscaling off. A factor that is not finite, not positive or
    // outside the limits is refused (false) and changes nothing.
    virtual bool setScaleFactor(double scale);
    bool autoScales() const { return m_autoScales; }
    virtual void setAutoScales(bool autoScales);

    // The scale at which the current page (or pair) fits the view: its width
    // in the continuous modes, all of it in the others. The current scale when
    // there is no page, or when the fit would not be a finite positive factor
    // (an empty page box, a view narrower than its scroll bar).
    double sizeToFitScaleFactor() const;

    // Pages. Jumps (page commands, links, find results) go into the history.
    int pageCount() const;
    int currentPageIndex() const { return m_currentPage; }
    void goToPage(int pageIndex);
    bool canGoToFirstPage() const { return pageCount() > 0 && m_currentPage > 0; }
    bool canGoToLastPage() const { return pageCount() > 0 && m_currentPage < pageCount() - 1; }
    bool canGoToPreviousPage() const { return canGoToFirstPage(); }
    bool canGoToNextPage() const;
    void goToFirstPage() { goToPage(0); }
    void goToLastPage() { goToPage(pageCount() - 1); }
    void goToNextPage();
    void goToPreviousPage();
    bool canGoBack() const { return m_historyIndex > 0; }
    bool canGoForward() const { return m_historyIndex >= 0 && m_historyIndex < m_history.size() - 1; }
    void goBack();
    void goForward();

    bool canZoomIn() const { return pageCount() > 0 && m_scaleFactor * ZoomStep <= MaximumScaleFactor + 1e-9; }
    bool canZoomOut() const { return pageCount() > 0 && m_scaleFactor / ZoomStep >= MinimumScaleFactor - 1e-9; }
    void zoomIn();
    void zoomOut();

    // Selection.
    QList<PDFSelection> selection() const { return m_selection; }
    void setSelection(const QList<PDFSelection>& selection);
    void clearSelection() { setSelection({}); }
    QString selectedString() const;
    void selectAll();
    // A selection of characters [start, start + length) of a page's text.
    PDFSelection selectionForRange(int pageIndex, int start, int length) const;
    // Goes to the first part of the selection unless it is in view already.
    void goToSelection() { scrollToSelection(m_selection.value(0)); }
    // Copies the selected text; false (nothing copied) when the document does
    // not allow copying or nothing is selected.
    virtual bool copy();

    // Finds the next (previous) occurrence after (before) the selection,
    // selects it and goes to it; true when one was found.
    bool findString(const QString& string, bool caseInsensitive, bool backwards, bool wrap);

    // Highlighted selections (the matches of a find), drawn over the pages.
    QList<PDFSelection> highlightedSelections() const { return m_highlights; }
    void setHighlightedSelections(const QList<PDFSelection>& selections);

    // Finds every occurrence of the terms on a worker thread: didFindMatch
    // for each one, then didEndFind. A newer find, cancelFind() or another
    // document cancels it (no signal after that).
    void beginFindStrings(const QStringList& terms, bool caseInsensitive);
    void cancelFind();
    bool isFinding() const { return m_findJob != nullptr; }

    // Prints through the print dialog on the view's window; a document that
    // does not allow printing emits printPermissionDenied() instead.
    void printDocument(bool autoRotate);
    // Draws every page of `document` on `target`, each fitted to the
    // printable area and turned when `autoRotate` and its orientation differs
    // from the paper's. The document switches to vector drawing, so give it
    // one of its own.
    static bool printPages(const PDFDocument& document, const ui::PrintTarget& target, bool autoRotate);

    // Links whose target lies outside the document go through the opener:
    // only http, https, ftp and mailto; other schemes (file URLs included:
    // a page of a PDF is never a local page) beep.
    using URLOpener = std::function<bool(const QUrl& url)>;
    static void setURLOpener(URLOpener opener);
    static bool isOpenableLinkURL(const QUrl& url);
    void followLink(const PDFDocument::Link& link);

    // Geometry, in viewport coordinates (for tests and the editor).
    QRectF pageRectInViewport(int pageIndex) const;
    QPointF convertViewportPointToPage(const QPointF& point, int* pageIndex) const;
    QSize documentViewSize() const { return m_documentSize; }
    QWidget* passwordField() const;

    // The render cache: its bound in bytes, what it holds, whether a page's
    // image at the current scale arrived.
    void setRenderCacheLimit(qint64 bytes);
    qint64 renderCacheCost() const { return m_cache.totalCost(); }
    qint64 renderCacheLimit() const { return m_cache.maxCost(); }
    bool hasPageImage(int pageIndex) const;
    int renderWorkerCount() const { return 2; }
    // A document of more pages is laid out from the sizes of this many
    // first pages until the drawing threads have measured the others.
    static constexpr int EagerlyMeasuredPages = 32;

signals:
    void documentChanged();
    void pageChanged(int pageIndex);
    void scaleChanged(double scale);
    void displayModeChanged(int mode);
    void historyChanged();
    void selectionChanged();
    void copyPermissionDenied();
    void printPermissionDenied();
    void didFindMatch(const PDFSelection& match);
    void didEndFind();
    // A page's image at the current scale was drawn into the viewport.
    void pagePainted(int pageIndex);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The context menu for `event`; null shows none.
    virtual QMenu* menuForEvent(QContextMenuEvent* event);
    // After any change of a display option (mode, breaks, book, antialias,
    // greeking, scale, autoscale).
    virtual void displayOptionsDidChange() {}

private:
    struct Row
    {
        QList<int> pages;
    };
    struct HistoryEntry
    {
        int pageIndex = 0;
        double offset = 0;
    };
    void reloadDisplayedDocument(std::shared_ptr<const PDFDocument> displayed);
    void restartRenderer(const QByteArray& data, const QString& password);
    void relayout();
    void applyAutoScale();
    QList<Row> rows() const;
    int rowOfPage(int pageIndex) const;
    double pageGap() const;
    QRectF pageRectInDocument(int pageIndex) const;
    QPoint documentOrigin() const;
    void requestVisiblePages();
    void pageImageArrived(int pageIndex, int scaleKey, const QImage& image);
    void pageSizesMeasured(int firstPage, const QList<QSizeF>& sizes);
    int scaleKey() const { return qRound(m_scaleFactor * 1000); }
    void updateCurrentPageFromScroll();
    void setCurrentPage(int pageIndex);
    void jumpToPage(int pageIndex, double offsetInPoints, bool recordHistory);
    void recordHistoryEntry();
    void scrollToSelection(const PDFSelection& selection);
    const PDFDocument::PageText& pageText(int pageIndex) const;
    int caretAt(int pageIndex, const QPointF& pointInPage) const;
    QList<PDFSelection> selectionBetween(int anchorPage, int anchor, int page, int caret) const;
    void selectWordOrLineAt(const QPoint& viewportPoint, bool line);
    void updatePasswordField();
    void passwordEntered();
    void findJobMatched(quint64 generation, const QList<PDFSelection>& matches);
    void findJobEnded(quint64 generation);

    std::shared_ptr<const PDFDocument> m_document;
    std::shared_ptr<const PDFDocument> m_displayed;
    // The password the shown document was reopened with (the workers open
    // their own documents with it).
    QString m_password;
    QList<QSizeF> m_pageSizes;
    int m_displayMode = SinglePageContinuous;
    bool m_displaysPageBreaks = true;
    bool m_displaysAsBook = false;
    bool m_shouldAntiAlias = true;
    double m_greekingThreshold = 3.0;
    double m_scaleFactor = 1.0;
    bool m_autoScales = false;
    int m_currentPage = 0;
    QSize m_documentSize;
    QList<QRectF> m_pageRects; // in document coordinates
    QList<HistoryEntry> m_history;
    int m_historyIndex = -1;
    QList<PDFSelection> m_selection;
    QList<PDFSelection> m_highlights;
    mutable QHash<int, PDFDocument::PageText> m_pageTexts;
    QList<PDFDocument::Link> m_pressedLinks;
    int m_dragPage = -1;
    int m_dragAnchor = -1;
    bool m_dragging = false;
    QElapsedTimer m_lastDoubleClick;
    QPoint m_lastDoubleClickPosition;
    QCache<quint64, QImage> m_cache;
    std::unique_ptr<PDFRenderQueue> m_renderer;
    quint64 m_renderGeneration = 0;
    std::unique_ptr<PDFFindJob> m_findJob;
    quint64 m_findGeneration = 0;
    QPointer<QWidget> m_passwordPanel;
    QPointer<QLineEdit> m_passwordField;
    bool m_relayingOut = false;
};

Q_DECLARE_METATYPE(PDFSelection)
