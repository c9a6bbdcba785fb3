#pragma once

#include "appkit/text/OGTextFinderTarget.h"
#include "platform/pdf/PDFView.h"
#include "platform/ui/Responder.h"

#include <QStringList>
#include <QVariantMap>
#include <functional>

class QMenu;

// The PDF view of the PDF archive editor: remembers its display options per
// kind of viewer (its autosave name), offers a context menu of zoom and page
// layout commands, takes the view commands from menus as a responder, and
// copies only what the document's copy permission allows (otherwise it
// signals copyPermissionDenied() so that its editor can ask for the owner
// password).
class OGPDFView : public PDFView, public ui::Responder
{
    Q_OBJECT

public:
    // The keys of the stored display options, in the order they are applied.
    static inline const QStringList DisplayOptionKeys{
        QStringLiteral("displayMode"),     QStringLiteral("displaysPageBreaks"), QStringLiteral("displaysAsBook"),
        QStringLiteral("shouldAntiAlias"), QStringLiteral("greekingThreshold"),  QStringLiteral("scaleFactor"),
        QStringLiteral("autoscales")};
    static inline const QString DisplayOptionsKeyFormat = QStringLiteral("OGPDFView DisplayOptions %1");
    static inline const QString StringTable = QStringLiteral("OGPDFView");

    explicit OGPDFView(QWidget* parent = nullptr);
    ~OGPDFView() override;

    QString autosaveName() const { return m_autosaveName; }
    // A new name loads the options saved under it.
    void setAutosaveName(const QString& name);
    bool isLoadingDisplayOptions() const { return m_loadingDisplayOptions; }
    // The options as they would be stored.
    QVariantMap displayOptions() const;
    void saveDisplayOptions();
    void loadDisplayOptions();
    // Sets one display option from a stored value; false when the key is no
    // display option or the view refuses the value.
    bool setDisplayOption(const QString& key, const QVariant& value);

    void setDocument(std::shared_ptr<const PDFDocument> document) override;
    bool copy() override;

    // The layout commands: each maps the current display mode as the table
    // of modes says and leaves a mode it does not know unchanged.
    static int singlePagesMode(int mode);
    static int facingPagesMode(int mode);
    static int toggledContinuousMode(int mode);
    void zoomToActualSize();
    void zoomToFit();
    void toggleAutoscales() { setAutoScales(!autoScales()); }
    void togglePageBreaks() { setDisplaysPageBreaks(!displaysPageBreaks()); }

    // The editor adds its own items to the context menu here; what it
    // returns is shown (null: nothing).
    using MenuDelegate = std::function<QMenu*(OGPDFView* view, QMenu* menu, QContextMenuEvent* event)>;
    void setMenuDelegate(MenuDelegate delegate) { m_menuDelegate = std::move(delegate); }
    // A fresh copy of the shared context menu (tests and the editor look at it).
    QMenu* createContextMenu(QWidget* parent) const;

    bool performAction(const QString& action, QObject* sender) override;
    bool validateItem(ui::ValidatedItem& item) override;

signals:
    // After any display option changed, also while stored ones are loaded.
    void displayOptionsChanged();

protected:
    QMenu* menuForEvent(QContextMenuEvent* event) override;
    void displayOptionsDidChange() override;

private:
    void registerActions();

    QString m_autosaveName;
    bool m_loadingDisplayOptions = false;
    MenuDelegate m_menuDelegate;
};

// The find panel's way into a PDF view: find next and previous through the
// document's text, and the selection as the text to find.
class OGPDFViewFinderTarget : public OGTextFinderTarget
{
public:
    explicit OGPDFViewFinderTarget(PDFView* view) : m_view(view) {}
    bool respondsTo(Operation operation) const override;
    bool findString(const QString& string, int matchType, bool caseInsensitive, bool backwards, bool wrap) override;
    QString selectedString() const override;
    bool usesFindPanel() const override { return true; }
    QWidget* view() const override { return m_view; }

private:
    QPointer<PDFView> m_view;
};
