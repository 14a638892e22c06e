#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// Splits a byte stream into lines as it arrives: a line ends at CR, LF or CR LF, also when the
// CR and the LF come in different pieces. Each byte is looked at once, so a long line that
// arrives in many small pieces costs no more than the same line in one piece.
class StreamLineReader
{
public:
    void append(const QByteArray &bytes);

    // The next complete line without its ending, or nothing until one is complete.
    std::optional<QByteArray> takeLine();
    // Every complete line so far.
    QList<QByteArray> takeLines();
    // At the end of the stream: what is left after the last line ending, or nothing when that
    // is empty. The reader is empty afterwards.
    std::optional<QByteArray> takeRest();

    // Hands every complete line, and at the end the rest, to handle(line) -> bool until it
    // answers false (the reader's owner ended or went away); false then.
    template <class Handler>
    bool drainLines(bool atEnd, Handler &&handle)
    {
        while (const std::optional<QByteArray> line = takeLine()) {
            if (!handle(*line))
                return false;
        }
        if (atEnd) {
            if (const std::optional<QByteArray> rest = takeRest())
                return handle(*rest);
        }
        return true;
    }

    // Bytes received that are not yet part of a taken line.
    qsizetype pendingSize() const { return m_buffer.size() - m_start; }
    void clear();

private:
    QByteArray m_buffer;
    // Where the next line starts, and how far past it no line ending was found.
    qsizetype m_start = 0;
    qsizetype m_scanned = 0;
    // A CR ended the last line: an LF that follows it belongs to that ending.
    bool m_skipLineFeed = false;
};
