/*
 * Points the item model's table of clipping-file functions at the OGClippingFile implementations,
 * so the model can write clippings without depending on this layer.
 */
#include "interchange/OGInterchangeServices.h"

#include "interchange/OGClippingFile.h"

OGClippingFileServices OGInterchangeServices::clippingFileServices()
{
    OGClippingFileServices clippings;
    clippings.preferredClippingFileExtensionForURLScheme = &OGClippingFile::preferredClippingFileExtensionForURLScheme;
    clippings.writeData = &OGClippingFile::writeData;
    clippings.fileData = &OGClippingFile::fileData;
    return clippings;
}
