#pragma once

// Registers the item, tag and label classes with the object store's class
// registry, so that objects of their entities are made as these classes.
// Safe to call more than once.
void registerModelEntityClasses();

// Each family of entities registers its own classes; registerModelEntityClasses()
// calls them all.
void registerBlobEntityClasses();
void registerCollectionEntityClasses();
void registerSmartCollectionEntityClasses();
void registerEncryptionEntityClasses();
