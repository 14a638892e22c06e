/*
 * Keeps incoming bytes in one buffer and cuts lines from it using two offsets, where the next line
 * starts and how far the search has got. append() adds bytes, takeLine() moves the offsets
 * forward, and taken bytes are removed only on a later append(). Once a line is too long the
 * reader refuses all input until clear().
 */
#include "core/StreamLineReader.h"

void StreamLineReader::append(const QByteArray &bytes)
{
    if (m_tooLong)
        return;
    // Drop what was taken once it is the larger part, so the copying stays linear overall.
    if (m_start > 0 && m_start >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_start);
        // Both offsets count from the buffer's front, so they move together. m_scanned is never
        // below m_start, which keeps this from going negative.
        m_scanned -= m_start;
        m_start = 0;
    }
    m_buffer.append(bytes);
}

std::optional<QByteArray> StreamLineReader::takeLine()
{
    if (m_tooLong)
        return std::nullopt;
    const qsizetype size = m_buffer.size();
    // With no byte available yet the flag stays set for the next piece. "ab\r" followed by
    // "\ncd\n" gives "ab" and "cd"; without the skip an empty line would come between them.
    if (m_skipLineFeed && m_start < size) {
        m_skipLineFeed = false;
        if (m_buffer.at(m_start) == '\n') {
            ++m_start;
            m_scanned = m_start;
        }
    }
    const char *data = m_buffer.constData();
    for (qsizetype i = qMax(m_scanned, m_start); i < size; ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r')
            continue;
        // The ending is not counted, so a line of exactly MaxLineBytes is still accepted.
        if (i - m_start > MaxLineBytes) {
            refuseLine();
            return std::nullopt;
        }
        QByteArray line(data + m_start, i - m_start);
        qsizetype next = i + 1;
        if (c == '\r') {
            if (next < size) {
                if (data[next] == '\n')
                    ++next;
            } else {
                m_skipLineFeed = true;
            }
        }
        m_start = next;
        m_scanned = next;
        return line;
    }
    // The next call resumes at the newly appended bytes. The check below also stops a line whose
    // ending has not arrived.
    m_scanned = size;
    if (size - m_start > MaxLineBytes)
        refuseLine();
    return std::nullopt;
}

QList<QByteArray> StreamLineReader::takeLines()
{
    QList<QByteArray> lines;
    while (std::optional<QByteArray> line = takeLine())
        lines.append(std::move(*line));
    return lines;
}

std::optional<QByteArray> StreamLineReader::takeRest()
{
    // A line ending still in the buffer comes first; the caller takes lines before the rest.
    std::optional<QByteArray> rest;
    if (m_skipLineFeed && m_start < m_buffer.size() && m_buffer.at(m_start) == '\n')
        ++m_start;
    if (m_start < m_buffer.size() && m_buffer.size() - m_start <= MaxLineBytes && !m_tooLong)
        rest = m_buffer.mid(m_start);
    // Worked out before clear() resets what it depends on, then put back, so lineTooLong() still
    // answers after the stream's end.
    const bool tooLong = m_tooLong || m_buffer.size() - m_start > MaxLineBytes;
    clear();
    m_tooLong = tooLong;
    return rest;
}

void StreamLineReader::clear()
{
    m_buffer.clear();
    m_start = 0;
    m_scanned = 0;
    m_skipLineFeed = false;
    m_tooLong = false;
}

void StreamLineReader::refuseLine()
{
    // Nothing that follows can be split into lines reliably: keep none of it.
    m_buffer.clear();
    m_buffer.squeeze();
    m_start = 0;
    m_scanned = 0;
    m_skipLineFeed = false;
    m_tooLong = true;
}
