#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVariantList>
#include <functional>

class QWidget;

namespace ui {
class ArrayController;
}

// The sheet that lists the computers registered with the sync account:
// each one's name (this computer's marked "This computer"), its program's
// version and when it was last seen. Done ends it with -1001.
class OGDravikSyncClientController : public QObject
{
    Q_OBJECT

public:
    using DidEnd = std::function<void(int code)>;
    static inline const QString ComputerColumn = QStringLiteral("computer");
    static inline const QString VersionColumn = QStringLiteral("version");
    static inline const QString LastSeenColumn = QStringLiteral("date");

    // Rows as OGDravikSyncAccountModel::clientRowsFromRegisteredClients makes them.
    explicit OGDravikSyncClientController(const QVariantList& clients, QObject* parent = nullptr);
    ~OGDravikSyncClientController() override;

    const QVariantList& clients() const { return m_clients; }
    ui::ArrayController* arrayController() const { return m_arrayController; }
    QDialog* window();
    void beginSheet(QWidget* parentWindow, DidEnd didEnd);
    void doneButton();

    QTableView* tableView() const { return m_tableView; }
    QPushButton* doneButtonWidget() const { return m_doneButton; }

private:
    QVariantList m_clients;
    ui::ArrayController* m_arrayController = nullptr;
    QPointer<QDialog> m_window;
    QPointer<QTableView> m_tableView;
    QPointer<QPushButton> m_doneButton;
};
