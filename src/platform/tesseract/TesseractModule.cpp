#include "platform/tesseract/TesseractOCRService.h"

// The entry of the module the application loads on first use (see platform/linux/LazyModules.h).
extern "C" Q_DECL_EXPORT OCRService *corvane_make_ocr_service()
{
    return new TesseractOCRService;
}
