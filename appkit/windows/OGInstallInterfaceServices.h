#pragma once

// Gives the layers below the toolkit their user interface: committing the
// fields bound to a context before a save, whether tags are being typed, presenting errors, the assertion
// alert, the question before a sample import, the application's named images,
// the progress panel and the toolkit's value transformers. The application
// calls it once at start-up, before the library opens; window tests call it
// too. Calling it again changes nothing.
void OGInstallInterfaceServices();
