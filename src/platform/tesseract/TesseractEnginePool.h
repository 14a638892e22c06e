#pragma once

#include <QString>
#include <QStringList>
#include <QThreadPool>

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
// Engines are loaded on first demand only: each warmed one holds about 16 MB.
class TesseractEnginePool
{
public:
    TesseractEnginePool();
    ~TesseractEnginePool();

    struct Deleter
    {
        void operator()(tesseract::TessBaseAPI *api) const;
    };
    using Engine = std::unique_ptr<tesseract::TessBaseAPI, Deleter>;

    // An idle engine for the "+"-joined models, else a newly loaded one; none when the models
    // cannot be loaded (error says why).
    Engine acquire(const QString &models, QString *error);
    void release(const QString &models, Engine engine);
    // The models in Tesseract's data folder (loads English once to find the folder).
    QStringList installedModels();

    // How many bands of one area are read at once: one per core, at most four.
    int bandCount() const;
    // Idle engines for these models right now.
    int idleCount(const QString &models);
    // Loads engines off the caller's path until count of them exist for these models (idle,
    // busy or loading), so the next areas find them ready.
    void loadInBackground(const QString &models, int count);
    // Lets every idle engine go (each holds its models' data, about 16 MB), and Tesseract's
    // dictionaries once no engine is left. Engines in use or still loading stay; says whether
    // none is left. Any thread: a load asked for meanwhile waits until it is done.
    bool releaseIdle();
    // The threads that read the bands beside the caller's own.
    QThreadPool &bandThreads() { return m_bandThreads; }

private:
    // A newly loaded engine, already counted in m_loaded (uncounted again when it fails).
    Engine load(const QString &models, QString *error);

    std::mutex m_mutex;
    // Loading sets Tesseract's process-wide variables: one load at a time.
    std::mutex m_loadMutex;
    QThreadPool m_bandThreads;
    std::unordered_multimap<std::string, Engine> m_idle;
    std::optional<QStringList> m_installed;
    // Engines loaded per models (the "+"-joined names), counted from the start of the load.
    std::unordered_map<std::string, int> m_loaded;
};
