#pragma once

// Registers the factory of every editor class with OGEditViewController, so
// that the registry's "ControllerClassname" entries find them. Registration
// is explicit (a static initialiser of a static library would be dropped by
// the linker); the registry calls this once, on first use.
void OGRegisterEditorClasses();
