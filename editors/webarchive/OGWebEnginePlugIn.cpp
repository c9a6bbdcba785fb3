// The start of the "webengine" plug-in: the browser engine and what shows
// saved pages with it, loaded by the program when the first web archive
// opens (see platform/core/PlugIns.h).

#include "editors/webarchive/OGWebArchiveEditViewController.h"
#include "platform/webresource/OGWebResourceURLProtocol.h"

extern "C" Q_DECL_EXPORT void varnoth_plugin_webengine_start()
{
    // Before the engine reads its schemes: nothing of it has run yet in this
    // process, the plug-in being what brings it.
    OGWebResourceURLProtocol::registerWebResourceProtocol();
    OGWebArchiveEditViewController::registerClass();
}
