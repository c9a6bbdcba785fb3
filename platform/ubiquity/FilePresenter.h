#pragma once

#include <QString>

// Something that shows or relies on one file of the shared folder and wants
// to hear when the file goes, moves or changes. Register it with
// UbiquityContainer::addFilePresenter; every call comes on the main thread.
class FilePresenter
{
public:
    virtual ~FilePresenter() = default;

    // The file presented (an absolute path).
    virtual QString presentedItemPath() const = 0;
    // The file or its folder is gone.
    virtual void accommodatePresentedItemDeletion() {}
    // The file is no longer where it was; `newPath` is empty when it is no
    // longer reachable at all (the identity file went: the user signed out).
    virtual void presentedItemDidMove(const QString& newPath) { (void)newPath; }
    // The file's contents changed.
    virtual void presentedItemDidChange() {}
};
