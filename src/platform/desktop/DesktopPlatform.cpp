/*
 * Replaces the shared instances of the desktop facilities with their Linux implementations, one of
 * them only under X11.
 */
#include "platform/desktop/DesktopPlatform.h"

#include "platform/SharedInstance.h"
#include "platform/desktop/LinuxDesktopSettings.h"
#include "platform/desktop/X11AccessibilityTrust.h"
#include "platform/secret/LibsecretStore.h"
#include "platform/tesseract/TesseractOCRService.h"

#include <QGuiApplication>

void DesktopPlatform::install()
{
    // Under any other Qt platform plugin, such as wayland, the AccessibilityTrust instance already
    // in place stays.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        SharedInstance<AccessibilityTrust>::replace(std::make_unique<X11AccessibilityTrust>());
    SharedInstance<DesktopSettings>::replace(std::make_unique<LinuxDesktopSettings>());
    SharedInstance<SecretStore>::replace(std::make_unique<LibsecretStore>());
    SharedInstance<OCRService>::replace(std::make_unique<TesseractOCRService>());
}
