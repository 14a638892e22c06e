/*
 * Null implementations of four desktop interfaces. Plain queries return an empty optional or false
 * at once, while the two requests that carry an id are answered later by a signal with that same
 * id.
 */
#pragma once

#include "platform/Accessibility.h"
#include "platform/ActiveWindow.h"
#include "platform/PrimarySelection.h"
#include "platform/SyntheticKeys.h"

// Stand-ins for facilities this desktop does not offer: they answer, and answer "none".

class UnavailableAccessibility : public Accessibility
{
    Q_OBJECT
public:
    using Accessibility::Accessibility;
    void requestFocusedElement(int requestId, qint64 processId) override;
};

class UnavailableActiveWindow : public ActiveWindow
{
    Q_OBJECT
public:
    using ActiveWindow::ActiveWindow;
    std::optional<WindowInfo> activeWindow() const override { return std::nullopt; }
};

class UnavailablePrimarySelection : public PrimarySelection
{
    Q_OBJECT
public:
    using PrimarySelection::PrimarySelection;
    std::optional<QString> textOwnedBy(quint64) const override { return std::nullopt; }
};

class UnavailableSyntheticKeys : public SyntheticKeys
{
    Q_OBJECT
public:
    using SyntheticKeys::SyntheticKeys;
    bool isAvailable() const override { return false; }
    // No key state is looked at: the signal comes on a later pass of the event loop, so a caller
    // waiting for it is not left hanging.
    void waitForKeysReleased(int requestId) override;
    bool post(EditChord) override { return false; }
};
