#include "platform/tesseract/TesseractOCRService.h"

#include "platform/tesseract/TesseractBands.h"
#include "platform/tesseract/TesseractEnginePool.h"
#include "platform/tesseract/TesseractLanguages.h"

#include "platform/PlatformLog.h"
#include "platform/ProcessMemory.h"

#include <QFont>
#include <QFutureWatcher>
#include <QPainter>
#include <QtConcurrent>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#ifdef CORVANE_HAVE_OPENMP
#include <omp.h>
#endif

namespace {
// Screen text below about 12 px (lines under 12 px tall) is read far more reliably at twice
// the size; larger text gains nothing but time from it.
constexpr int kSmallLineHeight = 12;
constexpr qreal kUpscale = 2.0;
constexpr qint64 kMaxUpscaledPixels = 8'000'000;
constexpr int kScreenResolution = 96;
}

TesseractOCRService::TesseractOCRService(QObject *parent, std::chrono::milliseconds rest)
    : m_pool(std::make_shared<TesseractEnginePool>())
    , m_rest(rest)
{
    setParent(parent);
    connect(&m_rest, &RestTimer::rested, this, &TesseractOCRService::releaseEngines);
}

TesseractOCRService::~TesseractOCRService() = default;

quint64 TesseractOCRService::recognizeText(const QImage &image, const QStringList &languages)
{
    const quint64 id = nextRequestId();
    if (image.isNull()) {
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                Q_EMIT recognitionFailed(id, OCRError{OCRError::Kind::invalidImage, {}});
            },
            Qt::QueuedConnection);
        return id;
    }
    auto *watcher = new QFutureWatcher<Outcome>(this);
    m_rest.begin();
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, id] {
        const Outcome outcome = watcher->result();
        watcher->deleteLater();
        m_rest.end();
        if (outcome.error)
            Q_EMIT recognitionFailed(id, *outcome.error);
        else
            Q_EMIT textRecognized(id, outcome.text);
    });
    // The task holds the pool, so it may outlive this service.
    std::shared_ptr<TesseractEnginePool> pool = m_pool;
    watcher->setFuture(
        QtConcurrent::run([image, languages, pool] { return performRecognition(image, languages, *pool); }));
    return id;
}

void TesseractOCRService::prewarm()
{
    std::shared_ptr<TesseractEnginePool> pool = m_pool;
    m_rest.begin();
    QtConcurrent::task([pool] { performRecognition(prewarmSample(), {}, *pool); })
        .withPriority(-1)
        .spawn()
        .then(this, [this] { m_rest.end(); });
}

void TesseractOCRService::releaseEngines()
{
    // Ending the engines and handing their pages back takes milliseconds: off the event loop, so
    // a key pressed meanwhile is not kept waiting.
    std::shared_ptr<TesseractEnginePool> pool = m_pool;
    QtConcurrent::run([pool] {
        if (!pool->releaseIdle())
            return false;
        // The engines' freed pages would otherwise stay with the C library.
        ProcessMemory::releaseFreedMemory();
        return true;
    }).then(this, [this](bool allGone) {
        if (!allGone) {
            // An engine still loading for the next areas: another rest once it is in.
            m_rest.begin();
            m_rest.end();
            return;
        }
        qCInfo(lcPlatform, "[Corvane] Text recognition let its engines go after a rest");
        Q_EMIT enginesReleased();
    });
}

namespace {
struct BandOutcome
{
    // Boxes in the whole area's pixels, origin at the top-left corner.
    QList<QPair<QRectF, QString>> lines;
    std::optional<OCRService::OCRError> error;
};

// Reads one band (or the whole area) with an engine of its own.
BandOutcome recognizeBand(const QImage &band, bool highDensity, int bandTop, const QString &models,
                          TesseractEnginePool &pool)
{
#ifdef CORVANE_HAVE_OPENMP
    // One thread per recognition: Tesseract's OpenMP teams spin on every core and, on a busy
    // desktop or beside the warm-up, make a recognition many times slower than one thread.
    omp_set_max_active_levels(0);
#endif
    QString error;
    TesseractEnginePool::Engine engine = pool.acquire(models, &error);
    if (!engine)
        return {{}, OCRService::OCRError{OCRService::OCRError::Kind::engineFailed, error}};

    QImage grey = band;
    qreal scale = 1.0;
    engine->SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    engine->SetSourceResolution(kScreenResolution);
    // A high-density capture has enough pixels per letter; otherwise the layout's line heights
    // tell whether the text is small enough to be enlarged first.
    if (!highDensity && qint64(grey.width()) * grey.height() * kUpscale * kUpscale <= kMaxUpscaledPixels) {
        std::vector<int> heights;
        std::unique_ptr<tesseract::PageIterator> layout(engine->AnalyseLayout());
        if (layout && !layout->Empty(tesseract::RIL_TEXTLINE)) {
            do {
                int left = 0, top = 0, right = 0, bottom = 0;
                if (layout->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
                    heights.push_back(bottom - top);
            } while (layout->Next(tesseract::RIL_TEXTLINE));
        }
        layout.reset();
        if (TesseractOCRService::isSmallText(heights)) {
            scale = kUpscale;
            grey = grey.scaled(qRound(grey.width() * scale), qRound(grey.height() * scale), Qt::IgnoreAspectRatio,
                               Qt::SmoothTransformation);
            engine->SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
            engine->SetSourceResolution(qRound(kScreenResolution * scale));
        }
    }
    if (engine->Recognize(nullptr) != 0) {
        pool.release(models, std::move(engine));
        return {{},
                OCRService::OCRError{OCRService::OCRError::Kind::engineFailed,
                                     QStringLiteral("Tesseract could not read the image.")}};
    }

    BandOutcome outcome;
    std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
    if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
        do {
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
                continue;
            std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            outcome.lines.append(
                {QRectF(left / scale, bandTop + top / scale, (right - left) / scale, (bottom - top) / scale),
                 QString::fromUtf8(utf8.get()).trimmed()});
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    it.reset();
    pool.release(models, std::move(engine));
    return outcome;
}
}

TesseractOCRService::Outcome TesseractOCRService::performRecognition(const QImage &image, const QStringList &languages,
                                                                     TesseractEnginePool &pool, int maxBands)
{
    const QString models =
        TesseractLanguages::modelsFor(languages, languages.isEmpty() ? QStringList() : pool.installedModels());
    QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    grey.setDevicePixelRatio(1.0);
    const bool highDensity = image.devicePixelRatio() >= 1.5;
    int bands = maxBands;
    bool loadMissing = false;
    if (bands <= 0) {
        // Only engines already loaded read at once: loading one costs more than the bands save.
        // The missing ones load after this recognition, for the next area.
        bands = pool.bandCount();
        const int idle = pool.idleCount(models);
        if (idle < bands && TesseractBands::cutRows(grey, bands).size() > 2) {
            loadMissing = true;
            bands = std::max(1, idle);
        }
    }
    const QList<int> edges = TesseractBands::cutRows(grey, bands);

    // The first band is read on this thread, the others beside it.
    QList<QFuture<BandOutcome>> others;
    for (qsizetype i = 1; i + 1 < edges.size(); ++i) {
        const QImage band = grey.copy(0, edges[i], grey.width(), edges[i + 1] - edges[i]);
        const int top = edges[i];
        others << QtConcurrent::run(&pool.bandThreads(), [band, highDensity, top, models, &pool] {
            return recognizeBand(band, highDensity, top, models, pool);
        });
    }
    const QImage first = edges.size() > 2 ? grey.copy(0, 0, grey.width(), edges[1]) : grey;
    QList<BandOutcome> outcomes{recognizeBand(first, highDensity, 0, models, pool)};
    for (QFuture<BandOutcome> &future : others)
        outcomes << future.result();
    if (loadMissing)
        pool.loadInBackground(models, pool.bandCount());

    QList<Line> lines;
    const qreal width = grey.width();
    const qreal height = grey.height();
    for (const BandOutcome &band : std::as_const(outcomes)) {
        if (band.error)
            return {{}, band.error};
        for (const auto &[box, text] : band.lines) {
            Line line;
            // Normalised, origin at the lower-left corner.
            line.box =
                QRectF(box.left() / width, 1.0 - box.bottom() / height, box.width() / width, box.height() / height);
            if (!text.isEmpty())
                line.text = text;
            lines << line;
        }
    }
    return {joinLinesByHeight(lines), std::nullopt};
}

bool TesseractOCRService::isSmallText(std::vector<int> lineHeights)
{
    if (lineHeights.empty())
        return false;
    std::nth_element(lineHeights.begin(), lineHeights.begin() + lineHeights.size() / 2, lineHeights.end());
    return lineHeights[lineHeights.size() / 2] < kSmallLineHeight;
}

QImage TesseractOCRService::prewarmSample()
{
    QImage sample(800, 100, QImage::Format_RGB32);
    sample.fill(Qt::white);
    QPainter painter(&sample);
    // Helvetica is whatever fontconfig substitutes for it; the sample only has to be text.
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(32);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // Baseline 36 px above the lower edge.
    painter.drawText(QPointF(20, 100 - 36), QStringLiteral("The quick brown fox jumps over the lazy dog"));
    return sample;
}
