#include "platform/sphinx/PocketSphinxTranscriber.h"

#include "panel/text/TextHelpers.h"
#include "platform/PlatformLog.h"
#include "platform/ProcessMemory.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <pocketsphinx.h>

#include <memory>

namespace {
constexpr int FramesPerSecond = 100;

struct Decoder
{
    ps_decoder_t *ps = nullptr;
    QString modelDir;
    ~Decoder()
    {
        if (ps)
            ps_free(ps);
    }
};

// Loading the model takes a while, so the worker thread keeps its decoder.
thread_local std::unique_ptr<Decoder> decoder;

ps_decoder_t *decoderFor(const QString &modelDir)
{
    if (decoder && decoder->modelDir == modelDir)
        return decoder->ps;
    decoder = std::make_unique<Decoder>();
    decoder->modelDir = modelDir;
    const QByteArray hmm = QFile::encodeName(modelDir + QStringLiteral("/en-us/en-us"));
    const QByteArray dict = QFile::encodeName(modelDir + QStringLiteral("/en-us/cmudict-en-us.dict"));
    const QByteArray lm = QFile::encodeName(modelDir + QStringLiteral("/en-us/en-us.lm.bin"));
    cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict", dict.constData(), "-lm",
                                   lm.constData(), "-samprate", "16000", "-logfn", "/dev/null", nullptr);
    if (!config)
        return nullptr;
    decoder->ps = ps_init(config);
    cmd_ln_free_r(config);
    return decoder->ps;
}

Transcriber::Result run(const QByteArray &pcm24k, const QString &modelDir, const QString &text, bool fromStart)
{
    ps_decoder_t *ps = decoderFor(modelDir);
    if (!ps)
        return std::nullopt;
    QStringList known;
    // A window that starts inside the text is decoded with the general language model.
    for (const QString &word : fromStart ? TextHelpers::splitDisplayWords(text) : QStringList()) {
        const QString lower = word.toLower();
        // Grammar tokens are kept to plain words.
        static const QRegularExpression plain(QStringLiteral("^[a-z']+$"));
        if (!plain.match(lower).hasMatch())
            continue;
        char *pronunciation = ps_lookup_word(ps, lower.toUtf8().constData());
        if (pronunciation) {
            known.append(lower);
            ckd_free(pronunciation);
        }
    }
    const char *search = "lm";
    if (!known.isEmpty()) {
        const QByteArray grammar = PocketSphinxTranscriber::grammarFor(text, known);
        if (ps_set_jsgf_string(ps, "words", grammar.constData()) == 0)
            search = "words";
    }
    if (ps_set_search(ps, search) != 0)
        return std::nullopt;

    const QByteArray pcm = PocketSphinxTranscriber::resample24kTo16k(pcm24k);
    if (ps_start_utt(ps) < 0)
        return std::nullopt;
    const auto *samples = reinterpret_cast<const int16 *>(pcm.constData());
    if (ps_process_raw(ps, samples, size_t(pcm.size() / 2), FALSE, TRUE) < 0) {
        ps_end_utt(ps);
        return std::nullopt;
    }
    if (ps_end_utt(ps) < 0)
        return std::nullopt;

    QList<TimedWord> words;
    for (ps_seg_t *seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
        QString word = QString::fromUtf8(ps_seg_word(seg));
        // Fillers, silences and the grammar's empty steps are bracketed; variants end in "(2)".
        if (word.startsWith(QLatin1Char('<')) || word.startsWith(QLatin1Char('[')) || word.startsWith(QLatin1Char('(')))
            continue;
        const qsizetype variant = word.indexOf(QLatin1Char('('));
        if (variant > 0)
            word.truncate(variant);
        if (word.isEmpty())
            continue;
        int startFrame = 0;
        int endFrame = 0;
        ps_seg_frames(seg, &startFrame, &endFrame);
        words.append({word, double(startFrame) / FramesPerSecond, double(endFrame + 1) / FramesPerSecond});
    }
    return words;
}
}

PocketSphinxTranscriber::PocketSphinxTranscriber(QObject *parent, std::chrono::milliseconds rest)
    : Transcriber(parent)
    , m_rest(rest)
{
    m_pool.setMaxThreadCount(1);
    // A thread kept alive keeps its decoder.
    m_pool.setExpiryTimeout(-1);
    connect(&m_rest, &RestTimer::rested, this, &PocketSphinxTranscriber::releaseDecoder);
}

PocketSphinxTranscriber::~PocketSphinxTranscriber()
{
    m_pool.waitForDone();
}

QString PocketSphinxTranscriber::defaultModelDir()
{
    const QString fromEnvironment = qEnvironmentVariable("CORVANE_SPHINX_MODEL_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(CORVANE_SPHINX_MODELDIR) : fromEnvironment;
}

Transcriber::ModelState PocketSphinxTranscriber::modelState()
{
    const QString dir = defaultModelDir();
    const bool present = QFileInfo(dir + QStringLiteral("/en-us/en-us")).isDir()
        && QFileInfo::exists(dir + QStringLiteral("/en-us/cmudict-en-us.dict"))
        && QFileInfo::exists(dir + QStringLiteral("/en-us/en-us.lm.bin"));
    if (!present)
        return {};
    return {ModelKind::Installed, Config{dir}};
}

QFuture<Transcriber::Result> PocketSphinxTranscriber::transcribe(const QByteArray &pcm, const Config &config,
                                                                 const QString &text, bool fromStart)
{
    m_rest.begin();
    return QtConcurrent::run(&m_pool, [this, pcm, dir = config.modelDir, text, fromStart] {
        Result result = run(pcm, dir, text, fromStart);
        // Delivered unless this transcriber has gone (it waits for its thread first).
        QMetaObject::invokeMethod(
            this, [this] { m_rest.end(); }, Qt::QueuedConnection);
        return result;
    });
}

void PocketSphinxTranscriber::releaseDecoder()
{
    // On the worker thread, which owns the decoder; a pass asked for meanwhile comes after it
    // and loads the model again.
    QtConcurrent::run(&m_pool, [] {
        decoder.reset();
        ProcessMemory::releaseFreedMemory();
    }).then(this, [this] {
        qCInfo(lcPlatform, "[Corvane] Word timings let their model go after a rest");
        Q_EMIT modelReleased();
    });
}

QByteArray PocketSphinxTranscriber::resample24kTo16k(const QByteArray &pcm)
{
    const qsizetype inFrames = pcm.size() / 2;
    const auto *in = reinterpret_cast<const qint16 *>(pcm.constData());
    const qsizetype outFrames = inFrames * 2 / 3;
    QByteArray out(outFrames * 2, Qt::Uninitialized);
    auto *samples = reinterpret_cast<qint16 *>(out.data());
    // A [1 2 1] smoothing before the linear interpolation keeps most of what lies above 8 kHz
    // from folding back into the speech band.
    const auto smoothed = [&](qsizetype k) {
        const auto at = [&](qsizetype j) { return double(in[std::clamp<qsizetype>(j, 0, inFrames - 1)]); };
        return (at(k - 1) + 2.0 * at(k) + at(k + 1)) / 4.0;
    };
    for (qsizetype i = 0; i < outFrames; ++i) {
        const double position = double(i) * 1.5;
        const qsizetype base = qsizetype(position);
        const double fraction = position - double(base);
        const double value = smoothed(base) * (1.0 - fraction) + smoothed(base + 1) * fraction;
        samples[i] = qint16(std::clamp(value, -32768.0, 32767.0));
    }
    return out;
}

QByteArray PocketSphinxTranscriber::grammarFor(const QString &text, const QStringList &knownWords)
{
    // Any prefix of the text: a pass over audio that is still arriving ends inside it.
    // A window that starts at the clip's first byte holds 20 s of speech at most, far fewer
    // words than the cap that keeps the nesting shallow for the grammar parser.
    constexpr qsizetype MaximumGrammarWords = 200;
    const QSet<QString> known(knownWords.begin(), knownWords.end());
    QByteArrayList words;
    for (const QString &word : TextHelpers::splitDisplayWords(text)) {
        const QString lower = word.toLower();
        if (known.contains(lower))
            words.append(lower.toUtf8());
        if (words.size() == MaximumGrammarWords)
            break;
    }
    QByteArray rule;
    for (qsizetype i = words.size() - 1; i >= 0; --i)
        rule = i == 0 ? words[i] + (rule.isEmpty() ? QByteArray() : " " + rule)
                      : "[" + words[i] + (rule.isEmpty() ? QByteArray() : " " + rule) + "]";
    return "#JSGF V1.0;\ngrammar words;\npublic <s> = " + rule + " ;\n";
}
