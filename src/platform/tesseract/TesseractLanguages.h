#pragma once

#include <QString>
#include <QStringList>

// Which Tesseract models serve a request: English always, then the models of the asked
// languages that are installed. Pure.
namespace TesseractLanguages {
// BCP 47 code ("zh-Hans") -> Tesseract model name ("chi_sim"); empty when there is none.
QString modelFor(const QString &languageCode);
// The "+"-joined model list for Tesseract's Init: "eng" first, then each installed model of
// the asked languages once, in the order asked.
QString modelsFor(const QStringList &languageCodes, const QStringList &installedModels);
}
