#include "interchange/OGInterchangeServices.h"

#include "interchange/OGClippingFile.h"
#include "model/OGClippingFileServices.h"

void OGInterchangeServices::install()
{
    OGClippingFileServices clippings;
    clippings.preferredClippingFileExtensionForURLScheme = &OGClippingFile::preferredClippingFileExtensionForURLScheme;
    clippings.writeData = &OGClippingFile::writeData;
    clippings.fileData = &OGClippingFile::fileData;
    OGClippingFileServices::install(std::move(clippings));
}
