#pragma once

#include <QMetaType>
#include <QVector>

// A block of captured sound: 32-bit float samples, interleaved when there is more than one channel.
struct AudioBlock
{
    QVector<float> samples;
    int sampleRate = 16000;
    int channels = 1;

    qsizetype frameCount() const { return channels > 0 ? samples.size() / channels : 0; }
    bool isEmpty() const { return samples.isEmpty(); }
};
Q_DECLARE_METATYPE(AudioBlock)
