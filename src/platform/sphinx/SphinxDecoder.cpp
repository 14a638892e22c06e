#include "platform/sphinx/SphinxDecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QVector>

#include <pocketsphinx.h>

#include <algorithm>
#include <cmath>

namespace {
RecognitionResult errorResult(RecognitionError::Kind kind, int code, const QString &description)
{
    RecognitionResult result;
    result.error = RecognitionError{kind, code, description};
    return result;
}
}

SphinxDecoder::SphinxDecoder(const QString &modelDirectory)
    : m_modelDirectory(modelDirectory)
{
}

SphinxDecoder::~SphinxDecoder()
{
    if (m_decoder)
        ps_free(m_decoder);
    if (m_config)
        cmd_ln_free_r(m_config);
}

bool SphinxDecoder::ensureDecoder()
{
    if (m_decoder || m_loadFailed)
        return m_decoder;
    const QDir dir(m_modelDirectory);
    const QByteArray hmm = QFile::encodeName(dir.filePath(QStringLiteral("en-us")));
    const QByteArray lm = QFile::encodeName(dir.filePath(QStringLiteral("en-us.lm.bin")));
    const QByteArray dict = QFile::encodeName(dir.filePath(QStringLiteral("cmudict-en-us.dict")));
    // The turn to silence is what ends an utterance: 300 ms of it keeps results prompt
    // without splitting phrases at short pauses. The second pass is the best path through the
    // first pass's word lattice, a few milliseconds at the turn; the first pass searches wider to
    // give it a good lattice, during the speech. Decoding the whole utterance again with the flat
    // lexicon (fwdflat) made the settled caption wait 200-400 ms more for no better text.
    m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                           dict.constData(), "-vad_postspeech", "30", "-maxhmmpf", "10000", "-maxwpf", "20",
                           "-pl_window", "5", "-fwdflat", "no", "-bestpath", "yes", "-logfn", "/dev/null", nullptr);
    if (m_config)
        m_decoder = ps_init(m_config);
    m_loadFailed = !m_decoder;
    return m_decoder;
}

QString SphinxDecoder::hypothesis() const
{
    int32 score = 0;
    const char *hyp = ps_get_hyp(m_decoder, &score);
    return hyp ? QString::fromUtf8(hyp).trimmed() : QString();
}

void SphinxDecoder::beginTask(quint64 task)
{
    if (m_inUtterance)
        ps_end_utt(m_decoder);
    m_task = task;
    m_inUtterance = false;
    m_wasInSpeech = false;
    m_lastPartial.clear();
    if (!ensureDecoder()) {
        Q_EMIT resultReady(
            task,
            errorResult(RecognitionError::Kind::Failed, 2,
                        QCoreApplication::translate("SphinxDecoder", "The speech model could not be loaded from %1")
                            .arg(m_modelDirectory)));
        m_task = 0;
        return;
    }
    m_inUtterance = ps_start_utt(m_decoder) == 0;
    if (!m_inUtterance) {
        Q_EMIT resultReady(task,
                           errorResult(RecognitionError::Kind::Failed, 3,
                                       QCoreApplication::translate("SphinxDecoder", "Recognition could not start")));
        m_task = 0;
    }
}

void SphinxDecoder::process(quint64 task, const AudioBlock &block)
{
    if (task != m_task || !m_inUtterance || block.isEmpty())
        return;
    // The decoder takes 16-bit samples of one channel: mix down and clamp.
    const int channels = std::max(1, block.channels);
    QVector<int16> pcm(block.frameCount());
    for (qsizetype frame = 0; frame < pcm.size(); ++frame) {
        float sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += block.samples[frame * channels + c];
        const float value = std::clamp(sum / channels, -1.0f, 1.0f) * 32767.0f;
        pcm[frame] = int16(std::lround(value));
    }
    ps_process_raw(m_decoder, pcm.constData(), size_t(pcm.size()), FALSE, FALSE);
    const bool inSpeech = ps_get_in_speech(m_decoder);
    if (inSpeech) {
        const QString partial = hypothesis();
        if (!partial.isEmpty() && partial != m_lastPartial) {
            m_lastPartial = partial;
            RecognitionResult result;
            result.text = partial;
            Q_EMIT resultReady(task, result);
        }
    } else if (m_wasInSpeech) {
        // The first pass's reading is shown at once; the second pass, the best path through the
        // utterance's lattice, revises it right after.
        const QString firstPass = hypothesis();
        if (!firstPass.isEmpty()) {
            RecognitionResult result;
            result.text = firstPass;
            result.isFinal = true;
            Q_EMIT resultReady(task, result);
        }
        finishUtterance(task, true, !firstPass.isEmpty());
        return;
    }
    m_wasInSpeech = inSpeech;
}

void SphinxDecoder::finishUtterance(quint64 task, bool reportEmptyAsNoSpeech, bool revises)
{
    ps_end_utt(m_decoder);
    m_inUtterance = false;
    m_task = 0;
    const QString text = hypothesis();
    if (!text.isEmpty()) {
        RecognitionResult result;
        result.text = text;
        result.isFinal = true;
        result.revisesFinal = revises;
        Q_EMIT resultReady(task, result);
    } else if (reportEmptyAsNoSpeech && !revises) {
        Q_EMIT resultReady(task,
                           errorResult(RecognitionError::Kind::NoSpeech, 216,
                                       QCoreApplication::translate("SphinxDecoder", "No speech detected")));
    }
}

void SphinxDecoder::endAudio(quint64 task)
{
    if (task == m_task && m_inUtterance)
        finishUtterance(task, false, false);
}

void SphinxDecoder::cancel(quint64 task)
{
    if (task == m_task && m_inUtterance) {
        ps_end_utt(m_decoder);
        m_inUtterance = false;
        m_task = 0;
    }
    Q_EMIT resultReady(task,
                       errorResult(RecognitionError::Kind::Cancelled, 1,
                                   QCoreApplication::translate("SphinxDecoder", "Recognition cancelled")));
}
