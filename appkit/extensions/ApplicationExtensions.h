#pragma once

class QWidget;

// Whether the next request for the user's attention is to be swallowed. Code
// that is about to bring the application forward itself sets it, so that the
// request a later step makes does not bounce the task bar; it covers exactly
// one request.
bool nextUserAttentionRequestIgnored();
void setNextUserAttentionRequestIgnored(bool ignored);

// Asks for the user's attention to the window (QApplication::alert, for
// `milliseconds`, 0 until the window is activated) and answers the number of
// the request; a swallowed request answers 0 and clears the flag.
int requestUserAttention(QWidget* window, int milliseconds = 0);
