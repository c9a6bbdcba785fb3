// The items table on a library of 100,000 items: paging down a table whose
// name, date and label columns are drawn by the list cells, beside the same
// table over precomputed strings with Qt's own delegate in the same run, and
// auto-sizing the name column over every row; then the image view's figures.
#include "ImageFigures.h"

#include "bench/support/BenchFigures.h"
#include "bench/support/BenchLibrary.h"

#include "appkit/tables/OGAdaptiveDateCell.h"
#include "appkit/tables/OGConfigurableColumnTableView.h"
#include "appkit/tables/OGImageAndTextCell.h"
#include "appkit/tables/OGTextFieldCell.h"
#include "model/OGBuiltInSmartCollectionManager.h"
#include "model/OGCollection.h"
#include "model/OGLibrary.h"
#include "model/OGManagedObjectContext.h"
#include "platform/objectstore/SortDescriptor.h"
#include "platform/ui/ArrayController.h"
#include "store/OGPersistentStoreManager.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>

#include <memory>
#include <vector>

using namespace objectstore;

namespace {

constexpr int ItemCount = 100000;
constexpr int Pages = 100;
constexpr int RowHeight = 20;
const QSize ViewSize(900, 700);

// Name, date and label columns in the widths of a main window.
void sizeColumns(QTableView& view)
{
    view.setColumnWidth(0, 380);
    view.setColumnWidth(1, 220);
    view.setColumnWidth(2, 120);
}

// A table of the items list's kind (configurable columns) or, for the
// baseline, Qt's own table view, in the same size and row height.
template <typename View> std::unique_ptr<View> makeView()
{
    auto view = std::make_unique<View>();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(RowHeight);
    view->verticalHeader()->setMinimumSectionSize(RowHeight);
    view->verticalHeader()->hide();
    view->setShowGrid(false);
    view->resize(ViewSize);
    view->show();
    return view;
}

// Item kind icons, one per kind, drawn once.
QPixmap kindIcon(int kind)
{
    static QHash<int, QPixmap> icons;
    auto found = icons.find(kind);
    if (found != icons.end())
        return *found;
    QPixmap icon(16, 16);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor::fromHsv((kind * 47) % 360, 150, 220));
    painter.drawRoundedRect(QRectF(1.5, 0.5, 13, 15), 2, 2);
    painter.end();
    return *icons.insert(kind, icon);
}

// The baseline: the same rows as precomputed strings.
class StringsModel : public QAbstractTableModel
{
public:
    explicit StringsModel(std::vector<std::array<QString, 3>> rows) : m_rows(std::move(rows)) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return QVariant();
        return m_rows[size_t(index.row())][size_t(index.column())];
    }

private:
    std::vector<std::array<QString, 3>> m_rows;
};

// Mean milliseconds per page of `Pages` page-downs of the scroll bar, each
// painted; the first screen is painted before the clock starts.
double pageDowns(QTableView& view)
{
    view.verticalScrollBar()->setValue(0);
    view.grab();
    QElapsedTimer timer;
    timer.start();
    for (int page = 0; page < Pages; ++page) {
        view.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        view.grab();
    }
    return timer.nsecsElapsed() / 1e6 / Pages;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir home;
    const std::shared_ptr<PersistentStoreCoordinator> coordinator = BenchLibrary::open(home);
    BenchLibrary::makeItems(coordinator, ItemCount);

    OGManagedObjectContext context(coordinator);
    auto library = OGBuiltInSmartCollectionManager::libraryInManagedObjectContext(&context);
    if (!library)
        BenchLibrary::fail(QStringLiteral("no Library"));
    ui::ArrayController controller;
    controller.setManagedObjectContext(&context);
    controller.setEntityName(QStringLiteral("Item"));
    controller.setFetchPredicate(library->predicate());
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("dateModified"), false)});
    const int nameColumn = controller.addColumn(QStringLiteral("name"), QStringLiteral("name"));
    controller.addColumn(QStringLiteral("dateModified"), QStringLiteral("dateModified"));
    controller.addColumn(QStringLiteral("label"), QStringLiteral("label.name"));
    const int kindColumn = controller.addColumn(QStringLiteral("kind"), QStringLiteral("kind"));
    if (auto fetched = controller.fetch(); !fetched)
        BenchLibrary::fail(fetched.error().localizedDescription());
    QAbstractItemModel* model = controller.model();

    // Ours: the list cells over the array controller.
    double oursMs = 0;
    double autosizeMs = 0;
    qsizetype registeredAfterAutosize = 0;
    int autosizedWidth = 0;
    {
        auto view = makeView<OGConfigurableColumnTableView>();
        view->setRowHeight(RowHeight);
        OGImageAndTextCell nameCell;
        nameCell.setWillDisplayCell([kindColumn](OGTextFieldCell& cell, const QModelIndex& index,
                                                 const QStyleOptionViewItem&) {
            static_cast<OGImageAndTextCell&>(cell).setImage(kindIcon(index.siblingAtColumn(kindColumn).data().toInt()));
        });
        OGAdaptiveDateCell dateCell;
        OGTextFieldCell labelCell;
        view->setModel(model);
        view->setSelectionModel(controller.selectionModel());
        view->setItemDelegateForColumn(nameColumn, &nameCell);
        view->setItemDelegateForColumn(1, &dateCell);
        view->setItemDelegateForColumn(2, &labelCell);
        view->setColumnHidden(kindColumn, true);
        sizeColumns(*view);
        view->grab();
        if (view->rowHeight(0) != RowHeight)
            BenchLibrary::fail(QStringLiteral("the table's rows are not %1 pixels high").arg(RowHeight));

        // Auto-sizing the name column measures the names of all rows, read
        // from the store with the IDs: no item is made for it.
        QElapsedTimer timer;
        timer.start();
        view->autosizeTableColumn(nameColumn);
        autosizeMs = timer.nsecsElapsed() / 1e6;
        registeredAfterAutosize = context.registeredObjects().size();
        autosizedWidth = view->columnWidth(nameColumn);

        sizeColumns(*view);
        oursMs = pageDowns(*view);
        view->setModel(nullptr);
    }

    // The baseline: the same texts the cells showed, read once beforehand.
    double baselineMs = 0;
    {
        std::vector<std::array<QString, 3>> rows(size_t(model->rowCount()));
        const int needed = std::min(model->rowCount(), (Pages + 2) * (ViewSize.height() / RowHeight + 1));
        OGAdaptiveDateCell dateCell;
        for (int row = 0; row < needed; ++row) {
            rows[size_t(row)] = {model->index(row, 0).data().toString(),
                                 dateCell.dateStringForCellWidth(model->index(row, 1).data(), 216),
                                 model->index(row, 2).data().toString()};
        }
        StringsModel strings(std::move(rows));
        auto view = makeView<QTableView>();
        view->setModel(&strings);
        sizeColumns(*view);
        baselineMs = pageDowns(*view);
        view->setModel(nullptr);
    }
    print("page", oursMs, "ms");
    print("page.baseline", baselineMs, "ms");
    slowdown("page", oursMs, baselineMs);
    print("page.registered_objects", double(context.registeredObjects().size()), "objects");
    print("autosize_name", autosizeMs, "ms");
    print("autosize_name.registered_objects", double(registeredAfterAutosize), "objects");
    print("autosize_name.width", double(autosizedWidth), "px");

    OGPersistentStoreManager::resetSharedManager();

    imageFigures();
    return 0;
}
