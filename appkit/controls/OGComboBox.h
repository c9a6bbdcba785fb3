#pragma once

#include <QComboBox>

// An editable combo box that knows whether its list is open. Return in the
// open list takes the highlighted item, closes the list and leaves the
// keyboard focus in the combo box; it goes no further (no default button
// fires, nothing is added to the list).
class OGComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit OGComboBox(QWidget* parent = nullptr);

    bool isPoppedUp() const { return m_poppedUp; }
    void setPoppedUp(bool poppedUp) { m_poppedUp = poppedUp; }

    void showPopup() override;
    void hidePopup() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchList();

    bool m_poppedUp = false;
    QObject* m_watchedList = nullptr;
    QObject* m_watchedContainer = nullptr;
};
