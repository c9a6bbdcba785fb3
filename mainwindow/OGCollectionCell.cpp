/*
 * Adds no drawing code: painting is inherited from OGBadgedTextCell.
 */
#include "mainwindow/OGCollectionCell.h"

OGCollectionCell::OGCollectionCell(QObject* parent) : OGBadgedTextCell(parent) {}

OGCollectionCell::~OGCollectionCell() = default;
