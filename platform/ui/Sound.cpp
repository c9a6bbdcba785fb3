/*
 * Counts each beep as it sounds, in one process-wide total until reset.
 */
#include "platform/ui/Sound.h"

#include <QApplication>

namespace ui {

namespace {
int beeps = 0;
}

void beep()
{
    ++beeps;
    QApplication::beep();
}

int beepCount()
{
    return beeps;
}

void resetBeepCount()
{
    beeps = 0;
}

} // namespace ui
