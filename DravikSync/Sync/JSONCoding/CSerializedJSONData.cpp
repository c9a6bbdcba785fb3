#include "DravikSync/Sync/JSONCoding/CSerializedJSONData.h"

// Registered by name so that queued signals and QVariant debugging know it.
static const int serializedJSONDataType = qRegisterMetaType<CSerializedJSONData>("CSerializedJSONData");
