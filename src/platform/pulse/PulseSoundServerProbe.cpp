/*
 * Tests for a usable sound server by really opening a record stream on a pool thread, since
 * connecting blocks; the future holds true if it opened.
 */
#include "platform/pulse/PulseSoundServerProbe.h"

#include <QtConcurrent/QtConcurrentRun>

#include <pulse/simple.h>

QFuture<bool> PulseSoundServerProbe::probe()
{
    return QtConcurrent::run([] {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 16000, 1};
        int error = 0;
        pa_simple *stream = pa_simple_new(nullptr, "Corvane", PA_STREAM_RECORD, "@DEFAULT_MONITOR@",
                                          "Live Caption probe", &spec, nullptr, nullptr, &error);
        if (!stream)
            return false;
        pa_simple_free(stream);
        return true;
    });
}
