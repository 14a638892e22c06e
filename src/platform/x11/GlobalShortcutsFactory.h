#pragma once

#include "platform/GlobalShortcuts.h"

#include <memory>

// The global shortcuts of this session: key grabs when the application runs on X11 (also
// under XWayland), otherwise one that reports why global shortcuts are unavailable.
// Call after the QGuiApplication exists.
std::unique_ptr<GlobalShortcuts> createGlobalShortcuts(QObject *parent = nullptr);
