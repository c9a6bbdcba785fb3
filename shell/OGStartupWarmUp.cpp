#include "shell/OGStartupWarmUp.h"

#include "model/OGScriptingDictionary.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImageReader>

OGStartupWarmUp::OGStartupWarmUp()
    : m_thread([] {
          // The scripting dictionary, which the library's script container
          // reads as the library opens. Should it be unreadable, the UI
          // thread meets the same failure when it asks.
          try {
              (void)OGScriptingDictionary::sharedDictionary();
          } catch (...) {
          }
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
