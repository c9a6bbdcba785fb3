/*
 * Fills a pane with a single centred message in bold grey text. The message is kept apart from the
 * label, so it can be set before loadView() has built the view; the label then starts with it, and
 * later changes are passed to the label directly.
 */
#include "editors/OGSelectionMessageEditViewController.h"

#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

OGSelectionMessageEditViewController::OGSelectionMessageEditViewController(const QVariantMap& configuration,
                                                                           QObject* parent)
    : OGEditViewController(configuration, parent)
{
}

OGSelectionMessageEditViewController::~OGSelectionMessageEditViewController() = default;

void OGSelectionMessageEditViewController::registerClass()
{
    registerControllerClass(
        QStringLiteral("OGSelectionMessageEditViewController"),
        [](const QVariantMap& configuration) { return new OGSelectionMessageEditViewController(configuration); });
}

void OGSelectionMessageEditViewController::setMessage(const QString& message)
{
    // Setting the same text again emits no signal, so messageChanged() stands for a real change.
    if (message == m_message)
        return;
    m_message = message;
    if (m_messageLabel)
        m_messageLabel->setText(message);
    emit messageChanged();
}

QWidget* OGSelectionMessageEditViewController::loadView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("selectionMessageView"));
    // A plain child widget does not paint a background of its own; with this it fills itself with
    // the Base colour chosen next, the one the grey below is mixed from.
    view->setAutoFillBackground(true);
    view->setBackgroundRole(QPalette::Base);
    view->setMinimumSize(0, 0);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_messageLabel = new QLabel(m_message, view);
    m_messageLabel->setObjectName(QStringLiteral("messageTextField"));
    m_messageLabel->setAlignment(Qt::AlignCenter);
    m_messageLabel->setWordWrap(true);
    // The grey of a placeholder: the pane says what is missing, it holds nothing.
    // Halfway between text and background, in light and dark themes alike.
    const QPalette palette = view->palette();
    // Each channel is averaged by itself with integer division: black text (0) on white (255)
    // gives 127, and white on black gives the same.
    const QColor text = palette.color(QPalette::WindowText);
    const QColor background = palette.color(QPalette::Base);
    const QColor grey((text.red() + background.red()) / 2, (text.green() + background.green()) / 2,
                      (text.blue() + background.blue()) / 2);
    m_messageLabel->setStyleSheet(QStringLiteral("color: %1").arg(grey.name()));
    QFont font = m_messageLabel->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setBold(true);
    m_messageLabel->setFont(font);

    auto* layout = new QVBoxLayout(view);
    // Equal stretches above and below hold the label at mid-height, also when the text wraps to
    // more lines; its own alignment centres the text across the width.
    layout->addStretch(1);
    layout->addWidget(m_messageLabel);
    layout->addStretch(1);
    return view;
}
