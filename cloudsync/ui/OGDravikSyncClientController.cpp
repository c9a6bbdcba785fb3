/*
 * Shows a read-only table of the computers that sync with the account. The constructor turns the
 * given rows into display rows and loads them into an ArrayController, whose model and selection
 * the table in window() then uses. Nothing is fetched here: the list is the one handed to the
 * constructor and stays as it was then.
 */
#include "cloudsync/ui/OGDravikSyncClientController.h"

#include "cloudsync/ui/CloudSyncSheetSupport.h"

#include "cloudsync/OGDravikSyncAccountModel.h"
#include "platform/ui/ArrayController.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/ValueTransformer.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

using cloudsyncui::text;

namespace {

// A client's "LockDate" as the list shows it.
class LastSeenTransformer : public ui::ValueTransformer
{
public:
    // Only the text shown passes through here; the row itself keeps its raw date.
    QVariant transformedValue(const QVariant& value) const override
    {
        return OGDravikSyncAccountModel::lastSeenText(value);
    }
};

// The rows with the computer's name as the list shows it.
QVariantList clientDisplayRows(const QVariantList& clients)
{
    QVariantList rows;
    rows.reserve(clients.size());
    for (const QVariant& client : clients) {
        // toMap gives a copy, so the added entry does not reach the caller's rows.
        QVariantMap row = client.toMap();
        const QString host = row.value(QStringLiteral("host")).toString();
        // With host "studio" and "me" true the English text is "studio (This computer)"; with "me"
        // false or absent it is just "studio", because a missing value reads as false.
        row.insert(OGDravikSyncClientController::ComputerColumn,
                   row.value(QStringLiteral("me")).toBool()
                       ? ui::localizedFormat(QStringLiteral("%@ (This computer)"), host)
                       : host);
        rows << row;
    }
    return rows;
}

} // namespace

OGDravikSyncClientController::OGDravikSyncClientController(const QVariantList& clients, QObject* parent)
    : QObject(parent), m_clients(clients), m_arrayController(new ui::ArrayController(this))
{
    // The computer column reads the entry that clientDisplayRows adds, while the other two read
    // "version" and "date" as they came in the rows. That is why the display rows, not the given
    // ones, are loaded below.
    ui::ArrayController::ColumnOptions computer;
    computer.title = text("Computer");
    m_arrayController->addColumn(ComputerColumn, ComputerColumn, computer);
    ui::ArrayController::ColumnOptions version;
    version.title = text("Version");
    m_arrayController->addColumn(VersionColumn, QStringLiteral("version"), version);
    ui::ArrayController::ColumnOptions lastSeen;
    lastSeen.title = text("Last Seen");
    lastSeen.valueTransformer = std::make_shared<LastSeenTransformer>();
    m_arrayController->addColumn(LastSeenColumn, QStringLiteral("date"), lastSeen);
    // m_clients keeps the rows as given, so clients() returns them without the added name column.
    m_arrayController->setContentValues(clientDisplayRows(clients));
}

OGDravikSyncClientController::~OGDravikSyncClientController()
{
    // The table goes here, before the array controller whose model it shows; that one is a child
    // object and is deleted later, by the QObject destructor.
    delete m_window;
}

QDialog* OGDravikSyncClientController::window()
{
    if (m_window)
        return m_window;
    m_window = new QDialog;
    m_window->setObjectName(QStringLiteral("OGSyncAccountClients"));
    m_window->setWindowTitle(text("Computers Using This Account"));
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(10);
    auto* title = new QLabel(text("These computers sync with your account:"), m_window);
    layout->addWidget(title);

    m_tableView = new QTableView(m_window);
    m_tableView->setObjectName(QStringLiteral("clientTableView"));
    m_tableView->setModel(m_arrayController->model());
    // Has to follow setModel, which installs a selection model of its own and would replace this
    // one.
    m_tableView->setSelectionModel(m_arrayController->selectionModel());
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->verticalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    // Two widths are enough, as the last column stretches: at the minimum width of 560 it gets 560
    // - 240 - 110 = 210, less the frame.
    m_tableView->setColumnWidth(0, 240);
    m_tableView->setColumnWidth(1, 110);
    m_tableView->setMinimumSize(560, 180);
    layout->addWidget(m_tableView);

    auto* buttons = new QHBoxLayout;
    m_doneButton = new QPushButton(text("Done"), m_window);
    m_doneButton->setObjectName(QStringLiteral("clientsDoneButton"));
    m_doneButton->setDefault(true);
    connect(m_doneButton, &QPushButton::clicked, this, &OGDravikSyncClientController::doneButton);
    buttons->addStretch(1);
    buttons->addWidget(m_doneButton);
    layout->addLayout(buttons);
    return m_window;
}

void OGDravikSyncClientController::beginSheet(QWidget* parentWindow, DidEnd didEnd)
{
    ui::Sheet::begin(window(), parentWindow, std::move(didEnd));
}

void OGDravikSyncClientController::doneButton()
{
    // The sheet changes nothing, so it has just this one way to end and its code says nothing
    // more.
    if (m_window)
        ui::Sheet::end(m_window, cloudsyncui::SheetCancelCode);
}
