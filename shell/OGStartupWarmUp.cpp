#include "shell/OGStartupWarmUp.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImageReader>

OGStartupWarmUp::OGStartupWarmUp()
    : m_thread([] {
          // A format that no plug-in claims by name: the reader asks every
          // plug-in, which loads them all.
          QBuffer nothing;
          nothing.open(QIODevice::ReadOnly);
          QImageReader probe(&nothing);
          (void)probe.canRead();
          (void)QFontDatabase::families();
      })
{
}

OGStartupWarmUp::~OGStartupWarmUp()
{
    if (m_thread.joinable())
        m_thread.join();
}
