/*
 * Turns the raw bytes of a connection into one HttpRequest at a time, or into an error status with
 * a message. parse() consumes what it can from the front of the caller's buffer and is called
 * again as more bytes arrive, moving from Idle through Head and Body to Complete or Failed. The
 * head is checked strictly and settles how the body is framed; parseBody() then collects it while
 * makeRoom() counts its memory against the client's share and the budget. At Complete, take()
 * hands over the request along with that reservation and resets the parser, while bytes of a
 * following request stay in the buffer.
 */
#include "HttpRequestParser.h"

#include "BufferBudget.h"

namespace {
// Letters, digits and the listed marks only. Space, colon, ';', '=' and '"' are not among them, so
// a scan over token characters stops at each delimiter the callers look for.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(const QByteArray &text)
{
    // An empty method or field name is refused here, since the loop below would let it pass.
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// Field values: visible ASCII, space, tab and bytes from 0x80 on; never NUL, CR, LF or another control.
bool isFieldValue(const QByteArray &text)
{
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 on are negative and would fall below 0x20; the
        // cast keeps them allowed.
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte == 0x7f))
            return false;
    }
    return true;
}

// The length limit lets callers convert the text without overflow. Signs, blanks and empty text
// are refused, so "+5" and "5, 5" are not numbers here.
bool isDigits(const QByteArray &text, qsizetype maxLength)
{
    if (text.isEmpty() || text.size() > maxLength)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Strips only space and tab. QByteArray::trimmed() would also drop CR, LF and other controls at
// the ends, hiding them from the isFieldValue() check that follows.
QByteArray trimmedSpaces(const QByteArray &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text.at(start) == ' ' || text.at(start) == '\t'))
        ++start;
    while (end > start && (text.at(end - 1) == ' ' || text.at(end - 1) == '\t'))
        --end;
    return text.mid(start, end - start);
}

// The -1 for a byte that is no hex digit is what ends the digit loop in parseChunkLine().
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// chunk-size *( BWS ";" BWS name [ BWS "=" BWS ( token / quoted-string ) ] ): anything else,
// a control byte included, is refused rather than read one way here and another elsewhere.
bool parseChunkLine(const QByteArray &line, qint64 *size)
{
    const qsizetype n = line.size();
    qsizetype i = 0;
    // The caller's size is written only once the whole line has proved valid; a refused line
    // leaves it untouched.
    qint64 value = 0;
    while (i < n && hexValue(line.at(i)) >= 0) {
        value = value * 16 + hexValue(line.at(i));
        // Checked after each digit, so the next multiplication by 16 stays far inside 64 bits
        // however many digits follow.
        if (value > 0xffffffffLL)
            return false;
        ++i;
    }
    if (i == 0)
        return false;
    const auto skipSpace = [&] {
        while (i < n && (line.at(i) == ' ' || line.at(i) == '\t'))
            ++i;
    };
    // One pass per extension, each checked and then dropped: "1a;x=y" gives 26. A line with spaces
    // after the size but no ';' is refused.
    while (i < n) {
        skipSpace();
        if (i >= n || line.at(i) != ';')
            return false;
        ++i;
        skipSpace();
        const qsizetype nameStart = i;
        while (i < n && isTokenChar(line.at(i)))
            ++i;
        if (i == nameStart)
            return false;
        skipSpace();
        // A name without a value is complete. The next pass ends at the end of the line or insists
        // on another ';', so "5;a b" is refused.
        if (i >= n || line.at(i) != '=')
            continue;
        ++i;
        skipSpace();
        if (i < n && line.at(i) == '"') {
            ++i;
            bool closed = false;
            while (i < n && !closed) {
                const auto byte = static_cast<unsigned char>(line.at(i));
                if (byte == '"') {
                    closed = true;
                } else if (byte == '\\') {
                    // A backslash takes the next byte with it, so an escaped quote does not close
                    // the string; a backslash at the very end has nothing to escape.
                    if (++i >= n)
                        return false;
                    const auto escaped = static_cast<unsigned char>(line.at(i));
                    if (escaped != '\t' && (escaped < 0x20 || escaped == 0x7f))
                        return false;
                } else if (byte != '\t' && (byte < 0x20 || byte == 0x7f)) {
                    return false;
                }
                ++i;
            }
            if (!closed)
                return false;
        } else {
            const qsizetype valueStart = i;
            while (i < n && isTokenChar(line.at(i)))
                ++i;
            if (i == valueStart)
                return false;
        }
    }
    *size = value;
    return true;
}

// Compares whole items of a comma-separated list: "keep-alive, Close" contains "close", but
// "closed" does not.
bool hasToken(const QByteArray &list, const QByteArray &token)
{
    const QList<QByteArray> items = list.split(',');
    for (const QByteArray &item : items) {
        if (trimmedSpaces(item).compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
}

HttpRequestParser::Stage HttpRequestParser::parse(QByteArray &input)
{
    if (m_stage == Stage::Idle || m_stage == Stage::Head) {
        parseHead(input);
        // Behind a proxy the client is known only once the headers are read. The share has to be
        // switched here, before parseBody() reserves anything, because the bytes must be released
        // from the same share they were taken from.
        if (m_share.viaProxy() && (m_stage == Stage::Body || m_stage == Stage::Complete))
            m_requestShare = m_share.forRequest(m_request.header("X-Forwarded-For"));
    }
    // Not an else: body bytes that came in the same read as the head are used at once.
    if (m_stage == Stage::Body)
        parseBody(input);
    return m_stage;
}

HttpRequestParser::~HttpRequestParser()
{
    // Gives back what a body broken off halfway still holds; after take() the count is zero and
    // the request's own hold keeps the bytes.
    releaseReserved();
}

// Takes bytes from the share and the budget together, and counts them in m_reserved only on
// success. The end is the size the body is known to reach, which decides whether the ceiling for
// small or for large bodies applies.
bool HttpRequestParser::reserve(qint64 bytes, qint64 end)
{
    if (!m_requestShare.tryReserve(m_budget, bytes, m_limits.ceilingFor(end)))
        return false;
    m_reserved += bytes;
    return true;
}

bool HttpRequestParser::makeRoom(qint64 needed, qint64 ceiling)
{
    // The budget is taken as bytes arrive, never from what a head declares, so connections that
    // declare big bodies and send nothing hold nothing. It grows by doubling (the body's buffer
    // grows with it, so what is counted is what is held), capped at the declared end.
    constexpr qint64 FirstStep = 64 * 1024;
    // Earlier doubling often covers the new bytes already, so most small reads need not touch the
    // budget.
    if (needed <= m_reserved)
        return true;
    // With a 1 MiB body, the first 10,000 bytes reserve 65,536; needing 70,000 raises that to
    // 131,072. A declared 2,000 bytes reserves just 2,000.
    const qint64 wanted = qMin(ceiling, qMax(needed, qMax(2 * m_reserved, FirstStep)));
    // When the generous step does not fit, the exact need is tried before giving up; if both are
    // the same, a second try would be pointless.
    if (!reserve(wanted - m_reserved, ceiling) && (wanted == needed || !reserve(needed - m_reserved, ceiling)))
        return false;
    m_request.body.reserve(m_reserved);
    return true;
}

void HttpRequestParser::releaseReserved()
{
    // Release must come before the share is reset, or the bytes would be given back to the wrong
    // client.
    m_requestShare.release(m_budget, m_reserved);
    m_reserved = 0;
    m_requestShare = m_share;
}

// Meant for a Complete request. The input buffer is not touched, so a pipelined request in it is
// parsed by the next parse().
HttpRequest HttpRequestParser::take()
{
    HttpRequest request = std::move(m_request);
    // The hold takes over the reserved bytes. Zeroing m_reserved afterwards keeps the parser from
    // releasing them a second time.
    request.bodyHold = m_requestShare.hold(m_budget, m_reserved);
    request.share = m_requestShare;
    m_reserved = 0;
    m_requestShare = m_share;
    // Moving from the old request leaves its flags as they were; a fresh one keeps http10 or
    // wantsClose from leaking into the next.
    m_request = HttpRequest();
    m_stage = Stage::Idle;
    m_scanFrom = 0;
    m_requestLineChecked = false;
    m_bodyMode = BodyMode::Length;
    m_remaining = 0;
    m_trailerBytes = 0;
    return request;
}

// Failed is final for parse(), which then returns without reading more. Method and target stay in
// m_request if the request line was accepted; only the body and its reservation go.
HttpRequestParser::Stage HttpRequestParser::fail(int status, const char *message)
{
    m_errorStatus = status;
    m_errorMessage = QString::fromLatin1(message);
    m_stage = Stage::Failed;
    // Nothing of a refused body is kept.
    m_request.body = QByteArray();
    releaseReserved();
    return m_stage;
}

HttpRequestParser::Stage HttpRequestParser::parseHead(QByteArray &input)
{
    if (m_stage == Stage::Idle) {
        // Blank lines before a request are allowed (some clients send one after a body).
        qsizetype blank = 0;
        while (blank + 1 < input.size() && input.at(blank) == '\r' && input.at(blank + 1) == '\n')
            blank += 2;
        input.remove(0, blank);
        // A lone CR may be the first half of another blank line, so the stage stays Idle until the
        // next byte decides.
        if (input.isEmpty() || (input.size() == 1 && input.at(0) == '\r'))
            return m_stage;
        // A first byte that cannot start a method is refused now, not after waiting for a header
        // end that may never come.
        if (!isTokenChar(input.at(0)))
            return fail(400, "not an HTTP request");
        m_stage = Stage::Head;
    }

    // A bare LF would end a line for some readers and not for others: refuse it as soon as it shows.
    const qsizetype end = input.indexOf("\r\n\r\n", m_scanFrom);
    // Looks no further than the blank line, since what follows may be body bytes, where a LF is
    // fine.
    for (qsizetype i = m_scanFrom, last = end < 0 ? input.size() : end + 4; i < last; ++i) {
        if (input.at(i) == '\n' && (i == 0 || input.at(i - 1) != '\r'))
            return fail(400, "bare LF in the header section");
    }
    // The request line is checked as soon as it is whole, before the other fields arrive, and only
    // once per request.
    if (!m_requestLineChecked) {
        const qsizetype lineEnd = input.indexOf("\r\n");
        if (lineEnd < 0 || lineEnd > m_limits.maxRequestLine) {
            if (input.size() > m_limits.maxRequestLine || lineEnd > m_limits.maxRequestLine)
                return fail(414, "request line too long");
        } else if (!checkRequestLine(input.left(lineEnd))) {
            return m_stage;
        }
    }
    if (end < 0) {
        if (input.size() > m_limits.maxHeaderBytes)
            return fail(431, "header section too large");
        // The blank line may be split between reads: with 100 bytes ending in CR LF CR, the search
        // resumes at 97 and finds it when the LF comes. This relies on nothing being cut from the
        // front of the buffer during the Head stage.
        m_scanFrom = qMax<qsizetype>(0, input.size() - 3);
        return m_stage;
    }
    // Counts the last field's CRLF but not the blank line.
    if (end + 2 > m_limits.maxHeaderBytes)
        return fail(431, "header section too large");
    const QByteArray head = input.left(end);
    input.remove(0, end + 4);
    return interpretHead(head);
}

bool HttpRequestParser::checkRequestLine(const QByteArray &line)
{
    m_requestLineChecked = true;
    const QList<QByteArray> parts = line.split(' ');
    // Exactly two spaces are allowed: a doubled one yields an empty fourth part and is refused.
    if (parts.size() != 3 || !isToken(parts.at(0)) || parts.at(1).isEmpty()) {
        fail(400, "malformed request line");
        return false;
    }
    for (const char c : parts.at(1)) {
        // Bytes from 0x80 on fail either way: negative where char is signed, above 0x7e where it
        // is not.
        if (c < 0x21 || c > 0x7e) {
            fail(400, "malformed request target");
            return false;
        }
    }
    // Only the path form is accepted; "*" and absolute URLs get 400.
    if (!parts.at(1).startsWith('/')) {
        fail(400, "malformed request target");
        return false;
    }
    const QByteArray &version = parts.at(2);
    if (version == "HTTP/1.1" || version == "HTTP/1.0") {
        m_request.method = parts.at(0);
        m_request.target = parts.at(1);
        m_request.http10 = version == "HTTP/1.0";
        return true;
    }
    // A well-formed but unsupported version such as "HTTP/2.0" gets 505, while "HTTP/11" gets 400.
    // The size test comes first, so that at(6) stays in range.
    const bool looksLikeVersion = version.size() == 8 && version.startsWith("HTTP/") && version.at(6) == '.'
        && isDigits(version.mid(5, 1), 1) && isDigits(version.mid(7, 1), 1);
    fail(looksLikeVersion ? 505 : 400, looksLikeVersion ? "HTTP version not supported" : "malformed request line");
    return false;
}

HttpRequestParser::Stage HttpRequestParser::interpretHead(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Every line but the last ended in CRLF; a CR or LF elsewhere is a bare one.
        const QByteArray &raw = lines.at(i);
        const bool last = i + 1 == lines.size();
        if ((!last && !raw.endsWith('\r')) || raw.chopped(last ? 0 : 1).contains('\r'))
            return fail(400, "bare CR or LF in the header section");
    }
    // The first line is the request line and does not count as a field.
    if (lines.size() - 1 > m_limits.maxHeaderCount)
        return fail(431, "too many header fields");
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = i + 1 == lines.size() ? lines.at(i) : lines.at(i).chopped(1);
        if (line.startsWith(' ') || line.startsWith('\t'))
            return fail(400, "folded header line");
        const qsizetype colon = line.indexOf(':');
        // The name must be a token right up to the colon, so "Host : x" is refused for its space.
        if (colon <= 0 || !isToken(line.left(colon)))
            return fail(400, "malformed header field");
        const QByteArray value = trimmedSpaces(line.mid(colon + 1));
        if (!isFieldValue(value))
            return fail(400, "invalid byte in a header field");
        m_request.headers.append({line.left(colon), value});
    }
    return checkFraming();
}

HttpRequestParser::Stage HttpRequestParser::checkFraming()
{
    // Values are collected rather than overwritten, so that repeated fields can be seen and
    // refused below.
    QList<QByteArray> lengths;
    QList<QByteArray> codings;
    int hosts = 0;
    for (const auto &field : std::as_const(m_request.headers)) {
        const QByteArray name = field.first.toLower();
        if (name == "content-length")
            lengths << field.second;
        else if (name == "transfer-encoding")
            codings << field.second;
        else if (name == "host")
            ++hosts;
        else if (name == "connection" && hasToken(field.second, "close"))
            m_request.wantsClose = true;
        else if (name == "expect") {
            if (field.second.compare("100-continue", Qt::CaseInsensitive) != 0)
                return fail(417, "unsupported expectation");
            m_request.expectsContinue = true;
        }
    }
    if (hosts > 1 || (hosts == 0 && !m_request.http10))
        return fail(400, "missing or repeated Host");
    // HTTP/1.0 has no persistent connections here: one request, then close.
    if (m_request.http10)
        m_request.wantsClose = true;
    if (!codings.isEmpty()) {
        // With both present, two readers could disagree on where the body ends and the next
        // request begins.
        if (!lengths.isEmpty())
            return fail(400, "both Content-Length and Transfer-Encoding");
        if (m_request.http10)
            return fail(400, "Transfer-Encoding in an HTTP/1.0 request");
        // Only a single plain "chunked" is read; a list such as "gzip, chunked" gets 501.
        if (codings.size() > 1 || codings.first().compare("chunked", Qt::CaseInsensitive) != 0)
            return fail(501, "unsupported transfer coding");
        m_bodyMode = BodyMode::ChunkSize;
        m_stage = Stage::Body;
        return m_stage;
    }
    // Repeats are refused even when the values agree.
    if (lengths.size() > 1)
        return fail(400, "repeated Content-Length");
    if (lengths.size() == 1) {
        // Fifteen digits always fit a qint64, so the conversion below cannot overflow.
        if (!isDigits(lengths.first(), 15))
            return fail(400, "malformed Content-Length");
        m_remaining = lengths.first().toLongLong();
        if (m_remaining > m_limits.maxBodyFor(m_request.path()))
            return fail(413, "body too large");
    }
    // Reached for a zero length and for no length at all. Without a body there is nothing to tell
    // the client to continue with.
    if (m_remaining == 0) {
        m_request.expectsContinue = false;
        m_stage = Stage::Complete;
        return m_stage;
    }
    m_bodyMode = BodyMode::Length;
    m_stage = Stage::Body;
    return m_stage;
}

// Runs until the body is complete, refused, or the input is used up; returning while still in Body
// means waiting for more. The chunked input "5", "hello", "0" and a blank line, each ended by
// CRLF, goes through ChunkSize, ChunkData, ChunkEnd, ChunkSize and Trailer to Complete.
HttpRequestParser::Stage HttpRequestParser::parseBody(QByteArray &input)
{
    constexpr qsizetype MaxChunkLine = 1024;
    while (m_stage == Stage::Body) {
        switch (m_bodyMode) {
        case BodyMode::Length:
        case BodyMode::ChunkData: {
            // m_remaining is above zero in both modes, since zero lengths are handled before
            // coming here, so a take of 0 means the input is empty.
            const qsizetype take = qMin<qint64>(m_remaining, input.size());
            if (take == 0)
                return m_stage;
            // Room comes before the append, so no byte is stored uncounted. For chunked bodies the
            // known end is that of the current chunk, and it moves on with each one.
            if (!makeRoom(m_request.body.size() + take, m_request.body.size() + m_remaining))
                return fail(503, "server busy, try again later");
            m_request.body.append(input.constData(), take);
            input.remove(0, take);
            m_remaining -= take;
            if (m_remaining > 0)
                return m_stage;
            if (m_bodyMode == BodyMode::Length) {
                m_stage = Stage::Complete;
                return m_stage;
            }
            m_bodyMode = BodyMode::ChunkEnd;
            break;
        }
        case BodyMode::ChunkEnd:
            if (input.size() < 2)
                return m_stage;
            if (!input.startsWith("\r\n"))
                return fail(400, "malformed chunk");
            input.remove(0, 2);
            m_bodyMode = BodyMode::ChunkSize;
            break;
        case BodyMode::ChunkSize: {
            const qsizetype lineEnd = input.indexOf("\r\n");
            // A line end beyond the limit implies an input longer than the limit, so it fails too;
            // only a short unfinished line waits.
            if (lineEnd < 0 || lineEnd > MaxChunkLine)
                return input.size() > MaxChunkLine ? fail(400, "malformed chunk") : m_stage;
            qint64 size = 0;
            const bool ok = parseChunkLine(input.left(lineEnd), &size);
            input.remove(0, lineEnd + 2);
            if (!ok)
                return fail(400, "malformed chunk");
            if (size == 0) {
                m_bodyMode = BodyMode::Trailer;
                break;
            }
            // Judged on the announced size, before any of the chunk's data is stored. The bound in
            // parseChunkLine() keeps the sum from overflowing.
            if (m_request.body.size() + size > m_limits.maxBodyFor(m_request.path()))
                return fail(413, "body too large");
            m_remaining = size;
            m_bodyMode = BodyMode::ChunkData;
            break;
        }
        case BodyMode::Trailer: {
            // Trailer fields are read and dropped; their size counts like a header section.
            const qsizetype lineEnd = input.indexOf("\r\n");
            // An unfinished line is measured but not added to m_trailerBytes, because it will be
            // seen again from its start on the next call.
            if (lineEnd < 0)
                return m_trailerBytes + input.size() > m_limits.maxHeaderBytes ? fail(431, "trailer section too large")
                                                                               : m_stage;
            m_trailerBytes += lineEnd + 2;
            if (m_trailerBytes > m_limits.maxHeaderBytes)
                return fail(431, "trailer section too large");
            const bool blank = lineEnd == 0;
            if (!blank && !isFieldValue(input.left(lineEnd)))
                return fail(400, "invalid byte in a trailer field");
            input.remove(0, lineEnd + 2);
            // The blank line ends the body; whatever follows it in the input belongs to the next
            // request.
            if (blank) {
                m_stage = Stage::Complete;
                return m_stage;
            }
            break;
        }
        }
    }
    return m_stage;
}
