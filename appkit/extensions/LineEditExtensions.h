#pragma once

#include <QSizeF>

class QLineEdit;

// What the text of a borderless field takes, for the lifted field a shadow
// container draws behind it: the text's width and one line while it is
// edited; otherwise the text with 2 on either side, or 4 wide and the field's
// height without text.
QSizeF contentSizeForShadow(const QLineEdit& field);
