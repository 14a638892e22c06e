#pragma once

// Picks the implementation of each desktop facility for the running session and puts it in
// place of the platform base; on a desktop without the facility the base stays and says so.
namespace DesktopPlatform {
void install();
}
