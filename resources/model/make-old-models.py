#!/usr/bin/env python3
"""Writes VarnothData-v1.json ... VarnothData-v6.json, the models of the older
library formats, from the current VarnothData.json. No library of those
versions was ever written on Linux: these models are reconstructed, walking
back from version 7 one format change at a time, so that the upgrade steps
run on stores the object store itself writes.

    version 7  the current model
    version 6  without "guid"
    version 5  groups instead of collections, the old URL and relationship
               names, items without "hasTags" and "hasFolderCollections"
    version 4  as version 5
    version 3  no "BlobStringRep": the text of a blob is its own "string"
    version 2  as version 3
    version 1  no tags at all (the store has no ZTAG table)

Run from anywhere: python3 resources/model/make-old-models.py"""
import copy
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))

GROUP_NAMES = {
    "Collection": "Group",
    "SmartCollection": "SmartGroup",
    "FolderCollection": "FolderGroup",
    "TagCollection": "TagGroup",
}
GROUP_CLASSES = {"OG" + new: "OG" + old for new, old in GROUP_NAMES.items()}
# (entity in the old model, current name, old name)
PROPERTY_NAMES = [
    ("WebArchive", "sourceURLString", "sourceUrlString"),
    ("WebBookmark", "URLString", "urlString"),
    ("Item", "folderCollections", "groups"),
    ("Tag", "tagCollections", "tagGroups"),
]


def entity(model, name):
    return next(e for e in model["entities"] if e["name"] == name)


def drop_properties(model, predicate):
    for e in model["entities"]:
        e["properties"] = [p for p in e["properties"] if not predicate(e, p)]


def without_guid(model):
    drop_properties(model, lambda e, p: p["name"] == "guid")
    return model


def with_groups(model):
    for e in model["entities"]:
        e["name"] = GROUP_NAMES.get(e["name"], e["name"])
        e["className"] = GROUP_CLASSES.get(e["className"], e["className"])
        if "parent" in e:
            e["parent"] = GROUP_NAMES.get(e["parent"], e["parent"])
        for p in e["properties"]:
            if "destination" in p:
                p["destination"] = GROUP_NAMES.get(p["destination"], p["destination"])
    for owner, new, old in PROPERTY_NAMES:
        for p in entity(model, owner)["properties"]:
            if p["name"] == new:
                p["name"] = old
    # The inverses of the renamed relationships.
    for e in model["entities"]:
        for p in e["properties"]:
            if p.get("inverse") == "folderCollections":
                p["inverse"] = "groups"
            elif p.get("inverse") == "tagCollections":
                p["inverse"] = "tagGroups"
    drop_properties(model, lambda e, p: e["name"] == "Item" and p["name"] in ("hasTags", "hasFolderCollections"))
    return model


def with_text_on_blob(model):
    model["entities"] = [e for e in model["entities"] if e["name"] != "BlobStringRep"]
    drop_properties(model, lambda e, p: p.get("destination") == "BlobStringRep")
    blob = entity(model, "Blob")
    bytes_at = next(i for i, p in enumerate(blob["properties"]) if p["name"] == "bytes")
    blob["properties"].insert(bytes_at + 1, {"name": "string", "type": 700})
    return model


def without_tags(model):
    model["entities"] = [e for e in model["entities"] if e["name"] not in ("Tag", "TagGroup")]
    drop_properties(model, lambda e, p: p.get("destination") in ("Tag", "TagGroup"))
    return model


def main():
    with open(os.path.join(HERE, "VarnothData.json")) as f:
        current = json.load(f)
    models = {}
    models[6] = without_guid(copy.deepcopy(current))
    models[5] = with_groups(copy.deepcopy(models[6]))
    models[4] = copy.deepcopy(models[5])
    models[3] = with_text_on_blob(copy.deepcopy(models[4]))
    models[2] = copy.deepcopy(models[3])
    models[1] = without_tags(copy.deepcopy(models[2]))
    for version, model in models.items():
        model["reconstructed"] = ("Made by make-old-models.py from VarnothData.json; "
                                  "no library of this version was ever written on Linux.")
        path = os.path.join(HERE, "VarnothData-v%d.json" % version)
        with open(path, "w") as f:
            json.dump(model, f, indent=1, sort_keys=False)
            f.write("\n")


if __name__ == "__main__":
    main()
