#pragma once

#include "editors/OGEncryptableEditViewController.h"
#include "editors/archives/OGPDFView.h"

#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <memory>

class OGPDFArchive;

// The editor of PDF archives: the archive's document in an OGPDFView, with a
// back/forward control for the toolbar, search terms highlighted by a find
// on a worker thread, printing, a wait while the content is still on its way
// from cloud storage, and the owner-password sheet when copying or printing
// is not permitted.
//
// Content that is present but no readable PDF shows a message naming the
// problem; waiting for it would wait forever.
class OGPDFArchiveEditViewController : public OGEncryptableEditViewController
{
    Q_OBJECT

public:
    static inline const QString ClassName = QStringLiteral("OGPDFArchiveEditViewController");
    static inline const QString EmbeddedAutosaveName = QStringLiteral("OGEmbeddedPDFArchiveViewer");
    static inline const QString WindowAutosaveName = QStringLiteral("OGPDFArchiveViewer");
    static inline const QString HistoryControlIdentifier = QStringLiteral("OGPDFViewerHistoryControl");
    static inline const QString SimulateDelayedBlobDataDefaultsKey = QStringLiteral("OGDebugSimulateDelayedBlobData");

    // Registers the class with the editor registry and the default display
    // options of both viewers.
    static void registerClass();
    static void registerDefaults();

    explicit OGPDFArchiveEditViewController(const QVariantMap& configuration = {}, QObject* parent = nullptr);
    ~OGPDFArchiveEditViewController() override;

    OGPDFView* PDFView() const { return m_pdfView; }
    // The back/forward control; made on first use.
    QWidget* toolbarHistoryControl();
    QToolButton* historyBackButton() const { return m_backButton; }
    QToolButton* historyForwardButton() const { return m_forwardButton; }
    // Segment 0 goes back, any other forward.
    void PDFViewGoBackOrForward(int segment);
    // The bar above the pages: the history control, zoom and page layout
    // commands (each QAction's object name is the view action it performs,
    // enabled and checked as the view validates it), and the page number.
    QToolBar* PDFToolbar() const { return m_toolbar; }
    QAction* toolbarAction(const QString& action) const;
    QLabel* pageNumberLabel() const { return m_pageLabel; }

    bool isShowingUnreadablePDF() const { return m_unreadable; }
    QLabel* unreadableMessageLabel() const { return m_unreadableLabel; }
    bool asyncHighlightSearchTermsInProgress() const { return m_findInProgress; }

    QWidget* initialFirstResponder() const override;
    OGTextFinderTarget* textFinderTarget() const override;
    void setIsEmbeddedEditor(bool embedded) override;
    void didChangeContentForController(ui::ObjectController* controller) override;
    void pollForCloudData() override;
    // Shows the archive's document, waits for it, or says why it cannot.
    void updateDocument();

    void printDocument() override;
    bool canPrint() const override;
    QSizeF idealContentFrameSize() const override;

    void highlightSearchTerms(const QStringList& terms) override;
    void clearHighlightedSearchTerms() override;
    int minimumSearchTermLengthForHighlighting() const override { return 2; }

    bool performAction(const QString& action, QObject* sender) override;
    bool validateItem(ui::ValidatedItem& item) override;

    // The context menu with the editor's own item on top.
    QMenu* PDFViewMenuForEvent(OGPDFView* view, QMenu* menu, QContextMenuEvent* event);

protected:
    QWidget* loadContentView() override;
    void viewDidLoad() override;
    void prepareContentForShowing(bool showContent) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isPDFViewShown() const;
    void observeArchive(const std::shared_ptr<OGPDFArchive>& archive);
    void cancelAsyncHighlight();
    void copyPermissionDenied();
    void printPermissionDenied();
    void updateHistoryControl();
    QToolBar* makeToolbar();
    void updateToolbar();
    bool fakesMissingDocument();

    QPointer<QStackedWidget> m_stack;
    QPointer<QWidget> m_pdfPage;
    QPointer<OGPDFView> m_pdfView;
    QPointer<QToolBar> m_toolbar;
    QPointer<QLabel> m_pageLabel;
    QList<QAction*> m_toolbarActions;
    QPointer<QLabel> m_unreadableLabel;
    QPointer<QWidget> m_historyControl;
    QPointer<QToolButton> m_backButton;
    QPointer<QToolButton> m_forwardButton;
    std::unique_ptr<OGPDFViewFinderTarget> m_finderTarget;
    bool m_unreadable = false;
    bool m_findInProgress = false;
    QList<PDFSelection> m_foundSelections;
    std::weak_ptr<objectstore::ManagedObject> m_observedArchive;
    std::vector<objectstore::ObservationToken> m_archiveObservations;
};
