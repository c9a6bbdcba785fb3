/*
 * Keeps a one-shot flag and a request counter for the whole process: a set flag swallows one
 * request, and the others go to QApplication::alert and are numbered.
 */
#include "appkit/extensions/ApplicationExtensions.h"

#include <QApplication>

namespace {

bool s_nextRequestIgnored = false;
int s_requests = 0;

} // namespace

bool nextUserAttentionRequestIgnored()
{
    return s_nextRequestIgnored;
}

void setNextUserAttentionRequestIgnored(bool ignored)
{
    s_nextRequestIgnored = ignored;
}

int requestUserAttention(QWidget* window, int milliseconds)
{
    if (s_nextRequestIgnored) {
        s_nextRequestIgnored = false;
        return 0;
    }
    QApplication::alert(window, milliseconds);
    // Numbers start at 1, which leaves 0 free to mean a swallowed request.
    return ++s_requests;
}
