#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// Splits a byte stream into lines as it arrives: a line ends at CR, LF or CR LF, also when the
// CR and the LF come in different pieces. Each byte is looked at once, so a long line that
// arrives in many small pieces costs no more than the same line in one piece.
//
// A line is at most MaxLineBytes long. Past that the reader stops: it keeps nothing more, hands
// out no further line, and lineTooLong() tells why. A peer cannot make it hold more than that
// plus the piece being appended.
class StreamLineReader
{
public:
    static constexpr qsizetype MaxLineBytes = 4 * 1024 * 1024;

    // How drainLines() ended.
    enum class Drain {
        Done, // every complete line (and at the end the rest) was handled
        Stopped, // the handler answered false
        LineTooLong, // a line ran past MaxLineBytes; nothing after it was handled
    };

    void append(const QByteArray &bytes);

    // The next complete line without its ending, or nothing until one is complete (and nothing
    // for good once a line ran past MaxLineBytes).
    std::optional<QByteArray> takeLine();
    // Every complete line so far.
    QList<QByteArray> takeLines();
    // At the end of the stream: what is left after the last line ending, or nothing when that
    // is empty or too long. The reader is empty afterwards.
    std::optional<QByteArray> takeRest();

    // Hands every complete line, and at the end the rest, to handle(line) -> bool until it
    // answers false (the reader's owner ended or went away: nothing of it is touched after that).
    template <class Handler> Drain drainLines(bool atEnd, Handler &&handle)
    {
        while (const std::optional<QByteArray> line = takeLine()) {
            if (!handle(*line))
                return Drain::Stopped;
        }
        if (m_tooLong)
            return Drain::LineTooLong;
        if (atEnd) {
            if (const std::optional<QByteArray> rest = takeRest())
                return handle(*rest) ? Drain::Done : Drain::Stopped;
        }
        return Drain::Done;
    }

    bool lineTooLong() const { return m_tooLong; }
    // Bytes received that are not yet part of a taken line.
    qsizetype pendingSize() const { return m_buffer.size() - m_start; }
    void clear();

private:
    void refuseLine();

    QByteArray m_buffer;
    // Where the next line starts, and how far past it no line ending was found.
    qsizetype m_start = 0;
    qsizetype m_scanned = 0;
    // A CR ended the last line: an LF that follows it belongs to that ending.
    bool m_skipLineFeed = false;
    bool m_tooLong = false;
};
