#pragma once

#include "platform/RestTimer.h"
#include "platform/Transcriber.h"

#include <QThreadPool>

// Word timings from PocketSphinx: the US English model that Debian's pocketsphinx-en-us
// installs. The text being read becomes a grammar of its words in order, so the decoder aligns
// the speech to the known words rather than guessing them. The decoder (the model, some tens of
// megabytes) is kept while read-aloud runs passes and let go after a minute at rest.
class PocketSphinxTranscriber : public Transcriber
{
    Q_OBJECT
public:
    explicit PocketSphinxTranscriber(QObject *parent = nullptr,
                                     std::chrono::milliseconds rest = RestTimer::DefaultRest);
    ~PocketSphinxTranscriber() override;

    // The model folder from pkg-config's modeldir of the build, or $CORVANE_SPHINX_MODEL_DIR.
    static QString defaultModelDir();

    ModelState modelState() override;
    QFuture<Result> transcribe(const QByteArray &pcm, const Config &config, const QString &text,
                               bool fromStart) override;

    // 24 kHz to 16 kHz, the rate the acoustic model was trained at.
    static QByteArray resample24kTo16k(const QByteArray &pcm);
    // The grammar for a text: any prefix of its words that the dictionary knows (lower case,
    // edge punctuation cut): "w1 [w2 [w3]]".
    static QByteArray grammarFor(const QString &text, const QStringList &knownWords);

private:
    void releaseDecoder();

    QThreadPool m_pool;
    RestTimer m_rest;
};
