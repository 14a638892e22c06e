// The line reader against a plain splitter over the whole stream. The input is a list of pieces:
// a byte below 0xff gives the length of the piece that follows; 0xff and a count n append n + 1
// runs of 64 KiB without a line ending, so lines past the limit are reached cheaply.
#include "core/StreamLineReader.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {
constexpr qsizetype RunBytes = 64 * 1024;
constexpr qsizetype MaxStreamBytes = StreamLineReader::MaxLineBytes + 2 * RunBytes;

struct Split
{
    QList<QByteArray> lines;
    bool tooLong = false;
};

// Lines end at CR, LF or CR LF; what follows the last ending is a line too; a line past the
// limit ends the stream.
Split reference(const QByteArray &stream)
{
    Split split;
    const char *data = stream.constData();
    const qsizetype size = stream.size();
    // The next line ending at or after i, or size.
    const auto nextEnd = [data, size](qsizetype i) {
        const void *lf = std::memchr(data + i, '\n', size_t(size - i));
        const void *cr = std::memchr(data + i, '\r', size_t(size - i));
        qsizetype end = size;
        if (lf)
            end = static_cast<const char *>(lf) - data;
        if (cr)
            end = qMin(end, static_cast<const char *>(cr) - data);
        return end;
    };
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < size) {
        i = nextEnd(i);
        if (i == size)
            break;
        const char c = data[i];
        if (i - start > StreamLineReader::MaxLineBytes) {
            split.tooLong = true;
            return split;
        }
        split.lines.append(stream.mid(start, i - start));
        i += (c == '\r' && i + 1 < size && data[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    if (stream.size() - start > StreamLineReader::MaxLineBytes)
        split.tooLong = true;
    else if (start < stream.size())
        split.lines.append(stream.mid(start));
    return split;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QList<QByteArray> pieces;
    QByteArray stream;
    size_t at = 0;
    while (at < size && stream.size() <= MaxStreamBytes) {
        const uint8_t op = data[at++];
        QByteArray piece;
        if (op == 0xff && at < size) {
            // Never much past the point where the stream must have been refused.
            const qsizetype room = MaxStreamBytes + 1 - stream.size();
            piece = QByteArray(qMin(RunBytes * (data[at++] + 1), room), 'x');
        } else {
            const size_t length = qMin(size_t(op), size - at);
            piece = QByteArray(reinterpret_cast<const char *>(data + at), qsizetype(length));
            at += length;
        }
        pieces.append(piece);
        stream.append(piece);
    }

    StreamLineReader reader;
    Split streamed;
    const auto handle = [&streamed](const QByteArray &line) {
        streamed.lines.append(line);
        return true;
    };
    StreamLineReader::Drain drained = StreamLineReader::Drain::Done;
    for (qsizetype i = 0; i < pieces.size() && drained == StreamLineReader::Drain::Done; ++i) {
        reader.append(pieces[i]);
        drained = reader.drainLines(i == pieces.size() - 1, handle);
        // Never more kept than a line.
        if (reader.pendingSize() > StreamLineReader::MaxLineBytes)
            __builtin_trap();
    }
    if (pieces.isEmpty())
        drained = reader.drainLines(true, handle);
    streamed.tooLong = drained == StreamLineReader::Drain::LineTooLong;

    const Split expected = reference(stream);
    if (streamed.tooLong != expected.tooLong || streamed.lines != expected.lines)
        __builtin_trap();
    return 0;
}
