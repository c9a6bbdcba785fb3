/*
 * Copies a run's attributes and clears attachment and paragraph style in the copy.
 */
#include "platform/richtext/TextAttributes.h"

TextAttributes TextAttributes::characterAttributes() const
{
    TextAttributes result = *this;
    result.attachment.reset();
    result.paragraphStyle.reset();
    return result;
}
