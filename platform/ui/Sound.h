#pragma once

namespace ui {

// The refusal sound. Tests count beeps instead of hearing them.
void beep();
int beepCount();
void resetBeepCount();

} // namespace ui
