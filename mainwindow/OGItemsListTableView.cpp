#include "mainwindow/OGItemsListTableView.h"

OGItemsListTableView::OGItemsListTableView(QWidget* parent) : OGConfigurableColumnTableView(parent) {}

OGItemsListTableView::~OGItemsListTableView() = default;
