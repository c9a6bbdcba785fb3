#pragma once

#include <QCheckBox>
#include <QPointer>
#include <QString>
#include <QWidget>

class WebPreferences;

// The web archive's tab of the print dialog: whether backgrounds print.
// The choice goes to the web preferences at once, so the printed page
// follows it and later prints start from it.
class OGWebArchivePrintAccessory : public QWidget
{
    Q_OBJECT

public:
    explicit OGWebArchivePrintAccessory(WebPreferences& preferences, QWidget* parent = nullptr);

    bool shouldPrintBackgrounds() const { return m_shouldPrintBackgrounds; }
    void setShouldPrintBackgrounds(bool print);
    QCheckBox* printBackgroundsBox() const { return m_box; }
    // The summary line: "Print Backgrounds" and "On" or "Off".
    QString localizedSummary() const;

private:
    WebPreferences& m_preferences;
    QPointer<QCheckBox> m_box;
    bool m_shouldPrintBackgrounds = true;
};
