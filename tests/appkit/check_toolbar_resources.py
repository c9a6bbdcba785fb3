"""Every toolbar configuration among the resources is a property list that
plistlib reads, and uses only the keys the toolbar builder knows."""
import glob, plistlib, sys
toolbar_keys = {"ToolbarIdentifier", "AllowsUserCustomization", "AutoSavesConfig", "DisplayMode", "SizeMode",
    "DefaultItemIdentifiers", "AllowedItemIdentifiers", "SelectableItemIdentifiers", "ToolbarItems"}
item_keys = {"ToolbarItemClassname", "Label", "PaletteLabel", "ToolTip", "Action", "Image", "CustomView",
    "PopUpMenu", "MinimumSize", "MaximumSize", "Delegate", "VisibilityPriority", "TextModeLabel"}
files = sorted(glob.glob(sys.argv[1] + "/resources/toolbars/*.toolbar"))
assert files, "no toolbar configurations"
for name in files:
    with open(name, "rb") as f:
        config = plistlib.load(f)
    assert set(config) <= toolbar_keys, (name, set(config) - toolbar_keys)
    items = config["ToolbarItems"]
    for identifier, item in items.items():
        assert set(item) <= item_keys, (name, identifier, set(item) - item_keys)
    for identifier in config["DefaultItemIdentifiers"]:
        assert identifier in items or identifier.startswith("NSToolbar"), (name, identifier)
print(len(files))
