#pragma once

class OGRolloverButton;

// Hears the pointer entering and leaving an enabled rollover button.
class OGRolloverButtonDelegate
{
public:
    virtual ~OGRolloverButtonDelegate() = default;
    virtual void mouseEnteredRolloverButton(OGRolloverButton*) {}
    virtual void mouseExitedRolloverButton(OGRolloverButton*) {}
};
