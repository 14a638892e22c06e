/*
 * Lends out loaded Tesseract engines by model string and takes them back for reuse. An engine
 * moves from load to its borrower, then to the idle map, and from there to the next borrower or to
 * its end in releaseIdle. A separate count per model string covers idle, busy and loading engines
 * alike, so background loading can tell how many are still missing. One mutex guards the maps and
 * another keeps loading and ending engines apart.
 */
#include "platform/tesseract/TesseractEnginePool.h"

#include <QThread>

#include <tesseract/baseapi.h>

#include <algorithm>

namespace {
constexpr int kMaxBands = 4;
}

TesseractEnginePool::TesseractEnginePool()
{
    // The caller reads one band itself, so eight cores give four bands and three threads. At least
    // one thread stays for background loads, even on a single core.
    m_bandThreads.setMaxThreadCount(std::max(1, bandCount() - 1));
}

TesseractEnginePool::~TesseractEnginePool()
{
    // Queued jobs use this pool's maps, which are destroyed before m_bandThreads, so they must
    // finish first.
    m_bandThreads.waitForDone();
}

int TesseractEnginePool::bandCount() const
{
    return std::clamp(QThread::idealThreadCount(), 1, kMaxBands);
}

void TesseractEnginePool::Deleter::operator()(tesseract::TessBaseAPI *api) const
{
    if (api)
        api->End();
    delete api;
}

TesseractEnginePool::Engine TesseractEnginePool::acquire(const QString &models, QString *error)
{
    const std::string key = models.toStdString();
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_idle.find(key);
        if (it != m_idle.end()) {
            Engine engine = std::move(it->second);
            m_idle.erase(it);
            return engine;
        }
        // Counted before the load starts and under the same lock as the search, so
        // loadInBackground does not load a duplicate of an engine on its way.
        ++m_loaded[key];
    }
    return load(models, error);
}

TesseractEnginePool::Engine TesseractEnginePool::load(const QString &models, QString *error)
{
    const std::string key = models.toStdString();
    // Where both locks are held, this one is taken before m_mutex, as in the failure path below.
    // Taking them the other way round elsewhere could deadlock.
    std::lock_guard loading(m_loadMutex);
    Engine engine(new tesseract::TessBaseAPI);
    // Tesseract's own diagnostics ("Empty page!!") would otherwise land on our console.
    engine->SetVariable("debug_file", "/dev/null");
    if (engine->Init(nullptr, key.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
        {
            std::lock_guard lock(m_mutex);
            --m_loaded[key];
        }
        if (error)
            *error =
                QStringLiteral("Tesseract could not load its language data (%1). Install the tesseract-ocr-%2 package.")
                    .arg(models, models.section(QLatin1Char('+'), 0, 0));
        return {};
    }
    engine->SetPageSegMode(tesseract::PSM_AUTO);
    engine->SetVariable("tessedit_do_invert", "0");
    return engine;
}

void TesseractEnginePool::release(const QString &models, Engine engine)
{
    if (!engine)
        return;
    // Drops the last image and its results but keeps the loaded model, which is what makes reuse
    // cheap.
    engine->Clear();
    std::lock_guard lock(m_mutex);
    m_idle.emplace(models.toStdString(), std::move(engine));
}

bool TesseractEnginePool::releaseIdle()
{
    std::unordered_multimap<std::string, Engine> idle;
    bool allGone = true;
    {
        std::lock_guard lock(m_mutex);
        idle.swap(m_idle);
        for (const auto &[key, engine] : idle)
            --m_loaded[key];
        // Engines in use or loading are still counted, so one of them for any model string makes
        // this false and keeps the shared cache.
        for (const auto &[key, loaded] : m_loaded)
            allGone = allGone && loaded == 0;
    }
    // Ended outside the pool's lock (an engine's End() takes a while) but not beside a load: the
    // dictionary cache is Tesseract's own, shared by every engine.
    std::lock_guard loading(m_loadMutex);
    idle.clear();
    // The dictionaries outlive the engines in that cache (some 10 MB for English); with no engine
    // left none is in use.
    if (allGone)
        tesseract::TessBaseAPI::ClearPersistentCache();
    return allGone;
}

int TesseractEnginePool::idleCount(const QString &models)
{
    std::lock_guard lock(m_mutex);
    return int(m_idle.count(models.toStdString()));
}

void TesseractEnginePool::loadInBackground(const QString &models, int count)
{
    int missing = 0;
    {
        std::lock_guard lock(m_mutex);
        int &loaded = m_loaded[models.toStdString()];
        // With count 4 and one engine loaded, three are missing and the total becomes 4 at once,
        // so a second call before they finish adds none.
        missing = std::max(0, count - loaded);
        loaded += missing;
    }
    // Priority -1 is below the default 0, so band reading waiting in the queue goes first. A
    // failed load returns no engine, which release ignores.
    for (int i = 0; i < missing; ++i)
        m_bandThreads.start([this, models] { release(models, load(models, nullptr)); }, -1);
}

QStringList TesseractEnginePool::installedModels()
{
    {
        // The lock is dropped before acquire and release below, since both take the same
        // non-recursive mutex.
        std::lock_guard lock(m_mutex);
        if (m_installed)
            return *m_installed;
    }
    QStringList installed;
    const QString english = QStringLiteral("eng");
    if (Engine engine = acquire(english, nullptr)) {
        std::vector<std::string> languages;
        engine->GetAvailableLanguagesAsVector(&languages);
        for (const std::string &language : languages)
            installed << QString::fromStdString(language);
        release(english, std::move(engine));
    }
    std::lock_guard lock(m_mutex);
    m_installed = installed;
    return installed;
}
