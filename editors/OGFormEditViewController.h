#pragma once

#include "editors/OGCommentsTextView.h"
#include "editors/OGEditViewController.h"
#include "editors/OGFlippedDocumentView.h"

#include "platform/ui/Binding.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/KeyValue.h"

#include <QPointer>
#include <QScrollArea>

class QFormLayout;
class QHBoxLayout;
class QLineEdit;
class QPushButton;

// The base of the editors that are forms: a column of labelled fields and,
// under them, the item's comments, in a scroll view. The comments field grows
// with its text (never below 75 points) and the form with it; the field
// that takes the keyboard focus by Tab or by program is scrolled into view,
// one taken by a click is left where it is.
//
// The pane's view is the scroll view. Its document view holds the content
// view, which subclasses fill through addFormFields(); every field binds to
// the object controller's selection.
class OGFormEditViewController : public OGEditViewController
{
    Q_OBJECT

public:
    static constexpr int MinimumCommentsHeight = 75;
    // The strings of the forms' labels and buttons.
    static inline const QString StringsTable = QStringLiteral("OGFormEditors");

    // `controller` (optional) is the object controller the fields bind to;
    // the form takes it over. Without one the form makes a plain one.
    explicit OGFormEditViewController(const QVariantMap& configuration, ui::ObjectController* controller = nullptr,
                                      QObject* parent = nullptr);
    ~OGFormEditViewController() override;

    QScrollArea* scrollView() const { return m_scrollView; }
    OGFlippedDocumentView* documentView() const { return m_documentView; }
    QWidget* contentView() const { return m_contentView; }
    // The comments field is its own field editor: a multi-line text view
    // that serves for the controller's whole life.
    OGCommentsTextView* commentsTextField() const { return m_commentsTextField; }
    OGCommentsTextView* commentsFieldEditor() const { return m_commentsTextField; }
    // The field that last took the keyboard focus inside the form.
    QWidget* cachedFirstResponder() const { return m_cachedFirstResponder; }

    // Sizes the comments field to its text, and the document view with it.
    void tileContentView();

    // The content view's size, with room for a vertical scroller when the
    // pane is taller than its screen.
    QSizeF idealFrameSize() const override;

    QWidget* initialFirstResponder() const override;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The rows above the comments.
    virtual void addFormFields(QFormLayout* form) = 0;

    // A label from the forms' strings table.
    static QString localized(const char* key);
    // A text field in its own row, bound to "selection.<key>".
    QLineEdit* addTextField(QFormLayout* form, const char* label, const QString& key,
                            const ui::BindingOptions& options = {});
    // A row of several widgets (a field and its buttons) beside one label.
    QHBoxLayout* addCompoundRow(QFormLayout* form, const char* label);
    // A button at the end of such a row. It never takes Return from the
    // window's default button.
    QPushButton* addRowButton(QHBoxLayout* row, const char* title, const QString& objectName);
    // Binds a widget's `name` to "selection.<key>" of the object controller.
    ui::Binding* bindToSelection(QWidget* widget, const QString& name, const QString& key,
                                 const ui::BindingOptions& options = {});

private:
    void focusEntered(QWidget* widget, Qt::FocusReason reason);
    void watchFocusOf(QWidget* widget);

    QPointer<QScrollArea> m_scrollView;
    QPointer<OGFlippedDocumentView> m_documentView;
    QPointer<QWidget> m_contentView;
    QPointer<OGCommentsTextView> m_commentsTextField;
    QPointer<QWidget> m_cachedFirstResponder;
    ui::KeyValueObservation m_commentsObservation;
    ui::DeferredCall m_tileLater;
};
