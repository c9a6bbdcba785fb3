# Sources that do not share a translation unit with the others of their
# target (VARNOTH_UNITY): each defines a file-local name (in an anonymous
# namespace, static, or a macro) that another source of the target defines
# too. Giving the name one of its own takes the source off this list.
set(VARNOTH_UNITY_SKIPS
  appkit/controls/OGShadowTokenField.cpp                       # registerShadowClassOnce, as OGShadowTextField.cpp
  appkit/tables/OGTextFieldCell.cpp                            # TextInset, as OGAdaptiveDateCell.cpp
  appkit/text/OGTextViewCompletion.cpp                         # isWordCharacter, as OGSpellChecker.cpp
  appkit/text/TextFinderStringExtensions.cpp                   # isWordCharacter, as OGTextViewCompletion.cpp
  devicesync/OGDeviceSyncManager.cpp                           # Private's fields have types of its anonymous namespace, which GCC refuses in an included file
  devicesync/ui/OGDeviceSyncPreferenceModule.cpp               # text, as OGDevicePairingWindowController.cpp
  editors/OGEditWindowController.cpp                           # text, as OGEditViewController.cpp
  editors/archives/OGNewWebArchiveWindowController.cpp         # currentController, as OGNewImageArchiveWindowController.cpp
  editors/inspector/OGInspectorViewController.cpp              # RegistryResource, factories, as OGEditViewController.cpp
  editors/inspector/OGItemInspectorViewController.cpp          # itemOf, text, as OGEditViewController.cpp
  editors/webarchive/OGWebArchivePrintAccessory.cpp            # text, as OGWebArchiveEditViewController.cpp
  interchange/OGResourceFork.cpp                               # HeaderSize, as OGAppleDoubleFile.cpp
  interchange/webexport/OGWebsiteExporter.cpp                  # sharedInstance, as OGDownloadManager.cpp
  interchange/webexport/OGWebsiteExporterPages.cpp             # BufferDeleter, DocumentDeleter, xml, as OGAttributedStringExporter.cpp
  mainwindow/OGCollectionInspectorViewController.cpp           # text, as OGChangeTagsWindowController.cpp
  mainwindow/OGEditTagCollectionWindowController.cpp           # text, as OGChangeTagsWindowController.cpp
  mainwindow/OGLabelsEditor.cpp                                # text, as OGChangeTagsWindowController.cpp
  mainwindow/OGMetadataWindowCommands.cpp                      # text, as OGChangeTagsWindowController.cpp
  mainwindow/OGMetadataWindowController.cpp                    # sharedController, as OGMainWindowController.cpp
  mainwindow/OGTagExplorerCountWorker.cpp                      # selfIn, as OGItemSearchWorker.cpp
  mainwindow/OGTagExplorerTagTree.cpp                          # StringsTable, as OGTagExplorerController.cpp
  mainwindow/OGTagFilterBar.cpp                                # StringsTable, as OGTagExplorerController.cpp
  mainwindow/OGTagSheetController.cpp                          # text, as OGChangeTagsWindowController.cpp
  mainwindow/OGTagsEditor.cpp                                  # text, as OGChangeTagsWindowController.cpp
  mainwindow/items/OGItemsTableDelegate.cpp                    # valuesKeyPath, as OGCollectionsArrayController.cpp
  model/OGChangePasswordController.cpp                         # factory, factoryLock, as OGAuthenticationController.cpp
  model/OGEncryptableItem.cpp                                  # tr, as OGBuiltInSmartCollectionManager.cpp
  model/OGEncryptionKey.cpp                                    # tr, as OGBuiltInSmartCollectionManager.cpp
  model/OGEncryptionKeyServices.cpp                            # servicesLock, as OGClippingFileServices.cpp
  model/OGInterfaceServices.cpp                                # servicesLock, as OGClippingFileServices.cpp
  model/OGManagedObjectContextListener.cpp                     # registryLock, as OGBuiltInSmartCollectionFetchPlan.cpp
  model/OGManagedValueTransformer.cpp                          # registry, as OGBuiltInSmartCollectionFetchPlan.cpp
  model/OGModelStoreServices.cpp                               # servicesLock, as OGClippingFileServices.cpp
  model/OGPassword.cpp                                         # tr, as OGBuiltInSmartCollectionManager.cpp
  model/OGProgressPanelController.cpp                          # factory, factoryLock, as OGAuthenticationController.cpp
  model/OGReconcilePasswordController.cpp                      # factory, factoryLock, as OGAuthenticationController.cpp
  model/OGSetPasswordController.cpp                            # factory, factoryLock, as OGAuthenticationController.cpp
  model/OGTagCollection.cpp                                    # isItem, as OGRecentItemsFetchPlan.cpp
  platform/core/KeyedArchive.cpp                               # MaxDepth, corrupt, as PropertyList.cpp
  platform/core/SharedServices.cpp                             # Registry, registry, as EventLoop.cpp
  platform/ui/Actions.cpp                                      # mixedStateProperty, as ActionRouter.cpp
  shell/OGApplicationMenus.cpp                                 # text, as OGAppearancePreferenceModule.cpp
  shell/OGPreferencesWindowController.cpp                      # sharedInstance, as OGApplicationController.cpp
  shell/OGSecurityPreferenceModule.cpp                         # StringsTable, text, as OGAppearancePreferenceModule.cpp
  store/OGPersistentStoreBackupTask.cpp                        # syncFolder, as OGMigrationManager.cpp
  store/OGPersistentStoreManager.cpp                           # sharedInstance, as OGDravikSyncBinding.cpp
  store/metadata/OGMetadataCoordinator.cpp                     # sharedInstance, as OGDravikSyncBinding.cpp
  tests/DravikSync/tst_blobs.cpp                               # Outcome, as tst_jsonwebcommand.cpp
  tests/appkit/tst_OGImageView.cpp                             # RecordingDelegate, picture, as tst_OGDropZoneImageView.cpp
  tests/appkit/tst_OGShadowContainerView.cpp                   # grey, as tst_Buttons.cpp
  tests/appkit/tst_ViewControllersAndToolbars.cpp              # Delegate, as tst_OGExtendedTableView.cpp
  tests/devicesync/tst_OGDeviceSyncManager.cpp                 # sys, as tst_OGDeviceSyncBodyBuilder.cpp
  tests/editors/tst_OGEditViewControllerExternalViewer.cpp     # validated, as tst_OGEditViewController.cpp
  tests/editors/tst_OGEncryptableEditViewController.cpp        # validated, as tst_OGEditViewController.cpp
  tests/editors/tst_OGImageArchiveEditViewController.cpp       # validated, as tst_OGEditViewController.cpp
  tests/editors/tst_OGInspector.cpp                            # entry, as tst_OGEditViewController.cpp
  tests/editors/tst_OGNewImageArchiveSheet.cpp                 # encoded, as tst_OGImageArchiveEditViewController.cpp
  tests/model/tst_OGNote.cpp                                   # MasterKey, as tst_OGBlobKinds.cpp
  tests/model/tst_OGPassword.cpp                               # Master, as tst_OGEncryptionOfItems.cpp
  tests/model/tst_OGSmartCollection.cpp                        # Library, newItem, as tst_OGBuiltInSmartCollections.cpp
  tests/platform/core/tst_keyedarchive.cpp                     # Text, utc, as tst_propertylist.cpp
  tests/shell/tst_FindCommands.cpp                             # settle, as tst_PDFViewMenuCommands.cpp
  tests/shell/tst_FormatMenu.cpp                               # settle, as tst_PDFViewMenuCommands.cpp
  tests/shell/tst_MenuWalk.cpp                                 # settle, as tst_PDFViewMenuCommands.cpp
)
