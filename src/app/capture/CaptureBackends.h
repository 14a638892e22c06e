#pragma once

class Accessibility;
class ActiveWindow;
class Clipboard;
class PrimarySelection;
class SyntheticKeys;

// The platform pieces the selection capture works through. SelectionCapture takes ownership.
struct CaptureBackends {
    Accessibility *accessibility = nullptr;
    ActiveWindow *activeWindow = nullptr;
    Clipboard *clipboard = nullptr;
    PrimarySelection *primarySelection = nullptr;
    SyntheticKeys *syntheticKeys = nullptr;

    // The real ones on an X11 desktop; stand-ins that answer "none" for whatever this desktop
    // lacks (no X server, no accessibility bus, no XTest).
    static CaptureBackends forDesktop();
};
