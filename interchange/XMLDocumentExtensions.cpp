/*
 * Runs libxml2's global setup once per process, however many threads ask.
 */
#include "interchange/XMLDocumentExtensions.h"

#include <libxml/parser.h>

#include <mutex>

void initializeXMLParser()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}
