#pragma once

// Registers the factory of every inspector pane class of the editors with
// OGInspectorViewController, so that the registry's "ViewControllerClassname"
// entries find them. Registration is explicit (a static initialiser of a
// static library would be dropped by the linker); the registry calls this
// once, on first use. Panes of other folders register themselves.
void OGRegisterInspectorClasses();
