#include "model/OGImageArchiveBlob.h"
