#pragma once

#include <QString>

// Text made safe for XML: characters XML does not allow are dropped (a lone
// surrogate among them), and in stringByEscapingXMLCharacters also the five that markup gives
// meaning to are written as entities, so the result stands in element text
// and in attribute values alike.
QString stringByRemovingXMLIllegalCharacters(const QString& string);
QString stringByEscapingXMLCharacters(const QString& string);
