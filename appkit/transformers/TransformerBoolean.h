#pragma once

#include <QVariant>

// The boolean both boolean transformers show a value as: no value is false;
// bools, numbers and strings read as the preferences read them; any other
// value is a programming error of the binding that passed it, raised as
// OGException ("NSInternalInconsistencyException").
bool transformerBooleanValue(const QVariant& value);
