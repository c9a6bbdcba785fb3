#pragma once

// Gives the item model's master key what it needs of this layer: the
// security policies of the shared policy manager and the master and
// device-sync passwords of the shared keychain manager. The store manager
// installs it with the item model's other services.
void installEncryptionKeyStoreServices();
