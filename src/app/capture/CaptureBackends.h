#pragma once

class Accessibility;
class ActiveWindow;
class Clipboard;
class PrimarySelection;
class SyntheticKeys;

// The platform pieces the selection capture works through. SelectionCapture takes ownership.
struct CaptureBackends
{
    Accessibility *accessibility = nullptr;
    ActiveWindow *activeWindow = nullptr;
    Clipboard *clipboard = nullptr;
    PrimarySelection *primarySelection = nullptr;
    SyntheticKeys *syntheticKeys = nullptr;

    // Stand-ins that answer "none" for everything: a capture that never finds text.
    static CaptureBackends unavailable();
};
