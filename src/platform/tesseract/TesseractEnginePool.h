#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tesseract {
class TessBaseAPI;
}

// Loaded Tesseract engines, kept for reuse: loading a model costs far more than recognising
// a screen area. One engine serves one recognition at a time; any thread may take one.
class TesseractEnginePool
{
public:
    struct Deleter {
        void operator()(tesseract::TessBaseAPI *api) const;
    };
    using Engine = std::unique_ptr<tesseract::TessBaseAPI, Deleter>;

    // An idle engine for the "+"-joined models, else a newly loaded one; none when the models
    // cannot be loaded (error says why).
    Engine acquire(const QString &models, QString *error);
    void release(const QString &models, Engine engine);
    // The models in Tesseract's data folder (loads English once to find the folder).
    QStringList installedModels();

private:
    std::mutex m_mutex;
    std::unordered_multimap<std::string, Engine> m_idle;
    std::optional<QStringList> m_installed;
};
