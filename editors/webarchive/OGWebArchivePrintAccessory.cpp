/*
 * Keeps one choice in step in three places: the check box, the member and the web preferences. A
 * click arrives through the box's toggled signal and a program change through
 * setShouldPrintBackgrounds(), which both paths share.
 */
#include "editors/webarchive/OGWebArchivePrintAccessory.h"

#include "editors/webarchive/OGWebArchiveEditViewController.h"
#include "platform/ui/Strings.h"
#include "platform/webarchive/WebPreferences.h"

#include <QVBoxLayout>

namespace {
QString text(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english), OGWebArchiveEditViewController::StringsTable);
}
} // namespace

OGWebArchivePrintAccessory::OGWebArchivePrintAccessory(WebPreferences& preferences, QWidget* parent)
    : QWidget(parent), m_preferences(preferences), m_shouldPrintBackgrounds(preferences.shouldPrintBackgrounds())
{
    setWindowTitle(text("Web Page"));
    setObjectName(QStringLiteral("OGWebArchivePrintAccessoryView"));
    auto* layout = new QVBoxLayout(this);
    m_box = new QCheckBox(text("Print Backgrounds"));
    m_box->setObjectName(QStringLiteral("printBackgroundsBox"));
    // Set before the signal is connected, so showing the initial state doesn't write to the
    // preferences.
    m_box->setChecked(m_shouldPrintBackgrounds);
    layout->addWidget(m_box);
    layout->addStretch();
    connect(m_box, &QCheckBox::toggled, this, [this](bool on) { setShouldPrintBackgrounds(on); });
}

void OGWebArchivePrintAccessory::setShouldPrintBackgrounds(bool print)
{
    if (print == m_shouldPrintBackgrounds)
        return;
    // The member must change before the box: setChecked() emits toggled, which enters this setter
    // again, and the comparison at the top then ends the round.
    m_shouldPrintBackgrounds = print;
    m_preferences.setShouldPrintBackgrounds(print);
    if (m_box && m_box->isChecked() != print)
        m_box->setChecked(print);
}

QString OGWebArchivePrintAccessory::localizedSummary() const
{
    return text("Print Backgrounds") + QStringLiteral(": ") + text(m_shouldPrintBackgrounds ? "On" : "Off");
}
