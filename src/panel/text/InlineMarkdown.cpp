/*
 * Turns text into runs of inline Markdown, and runs into character formats. parse wraps each line
 * in marker bytes, hands the buffer to md4c, and the callbacks collect the result in one
 * ParseState passed as userdata: span callbacks adjust its counters and link stack, and text
 * callbacks stamp the current state on what they append. A byte map kept beside the buffer tells
 * wrapper from source, so the two must stay in step. runFormat and applyLinkFormat are separate
 * later steps for code that builds a document from the runs.
 */
#include "panel/text/InlineMarkdown.h"

#include "core/AssistantLink.h"
#include "panel/text/TextHelpers.h"

#include <algorithm>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QPalette>
#include <QTextCharFormat>

#include <md4c.h>

#include <vector>

namespace InlineMarkdown {

namespace {

// Each line is wrapped in no-break spaces before parsing: a line that does not start with a
// space or a marker cannot open a block, and the parser neither strips its indentation nor
// turns trailing spaces into a hard break. No-break spaces are Unicode white space, so the
// flanking rules of emphasis see the same thing as at a real line edge. The wrapper bytes
// are dropped again by their offsets.
const char Sentinel[] = "\xC2\xA0";
constexpr int SentinelSize = 2;

// Takes the entity with its ampersand and semicolon. &#x41; has six bytes, so mid(3, 2) gives 41,
// read as hex the letter A; &#65; gives 65 from mid(2, 2), the same letter. A name that is not in
// the table comes back as written.
QString decodeEntity(const QByteArray &entity)
{
    static const QHash<QByteArray, QString> named = {
        {"&amp;", QStringLiteral("&")},         {"&lt;", QStringLiteral("<")},
        {"&gt;", QStringLiteral(">")},          {"&quot;", QStringLiteral("\"")},
        {"&apos;", QStringLiteral("'")},        {"&nbsp;", QStringLiteral("\u00A0")},
        {"&copy;", QStringLiteral("\u00A9")},   {"&reg;", QStringLiteral("\u00AE")},
        {"&trade;", QStringLiteral("\u2122")},  {"&hellip;", QStringLiteral("\u2026")},
        {"&mdash;", QStringLiteral("\u2014")},  {"&ndash;", QStringLiteral("\u2013")},
        {"&laquo;", QStringLiteral("\u00AB")},  {"&raquo;", QStringLiteral("\u00BB")},
        {"&euro;", QStringLiteral("\u20AC")},   {"&rarr;", QStringLiteral("\u2192")},
        {"&larr;", QStringLiteral("\u2190")},   {"&times;", QStringLiteral("\u00D7")},
        {"&middot;", QStringLiteral("\u00B7")}, {"&deg;", QStringLiteral("\u00B0")},
    };
    if (entity.startsWith("&#")) {
        bool ok = false;
        const bool hex = entity.size() > 3 && (entity[2] == 'x' || entity[2] == 'X');
        const QByteArray digits = entity.mid(hex ? 3 : 2, entity.size() - (hex ? 4 : 3));
        uint code = digits.toUInt(&ok, hex ? 16 : 10);
        // A failed conversion, zero, a surrogate or a value past the Unicode range becomes the
        // replacement character, so the result is one valid character.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            code = 0xFFFD;
        const char32_t c = code;
        return QString::fromUcs4(&c, 1);
    }
    return named.value(entity, QString::fromUtf8(entity));
}

struct ParseState
{
    // Borrowed from parse, whose byte array must stay unchanged while the parser runs, since
    // sourceText turns pointers into offsets from here.
    const char *buffer = nullptr;
    qsizetype size = 0;
    std::vector<bool> sentinel;
    // Depths rather than flags, since spans nest: in *a _b_ c* the end of the inner span must
    // leave c emphasized.
    int emphasis = 0;
    int strong = 0;
    int code = 0;
    int strike = 0;
    QList<QUrl> links;
    InlineText runs;

    void append(const QString &text)
    {
        if (text.isEmpty())
            return;
        InlineRun run;
        run.text = text;
        run.intents = (emphasis ? InlineRun::Emphasized : 0) | (strong ? InlineRun::StronglyEmphasized : 0)
            | (code ? InlineRun::Code : 0) | (strike ? InlineRun::Strikethrough : 0);
        if (!links.isEmpty())
            run.link = links.last();
        // The parser hands text over in pieces: a &amp; b comes as three, and joining equal
        // neighbours makes it the single run a & b.
        if (!runs.isEmpty() && runs.last().intents == run.intents && runs.last().link == run.link)
            runs.last().text += text;
        else
            runs.append(run);
    }

    // Copies source bytes, leaving out the wrapper bytes.
    QString sourceText(const char *text, qsizetype length) const
    {
        if (text < buffer || text + length > buffer + size)
            return QString::fromUtf8(text, length);
        QByteArray bytes;
        bytes.reserve(length);
        const qsizetype offset = text - buffer;
        // Wrapper bytes are told by offset, not by value, so a no-break space typed in the source
        // survives. Both bytes of a wrapper go together, which keeps the UTF-8 whole.
        for (qsizetype i = 0; i < length; ++i) {
            if (!sentinel[offset + i])
                bytes.append(text[i]);
        }
        return QString::fromUtf8(bytes);
    }

    // Piece i runs from offset i to offset i + 1, and the last offset equals the size, which ends
    // the loop. x?a=1&amp;b=2 comes in three pieces and gives x?a=1&b=2.
    QString attributeText(const MD_ATTRIBUTE &attribute) const
    {
        QString result;
        for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
            const MD_OFFSET begin = attribute.substr_offsets[i];
            const MD_OFFSET end = attribute.substr_offsets[i + 1];
            const QByteArray piece(attribute.text + begin, end - begin);
            switch (attribute.substr_types[i]) {
            case MD_TEXT_ENTITY:
                result += decodeEntity(piece);
                break;
            case MD_TEXT_NULLCHAR:
                result += QChar(0xFFFD);
                break;
            default:
                result += QString::fromUtf8(piece);
                break;
            }
        }
        return result;
    }
};

// Blocks add nothing to the runs; a non-zero return from this or another callback would abort the
// parse.
int enterBlock(MD_BLOCKTYPE, void *, void *)
{
    return 0;
}

int leaveBlock(MD_BLOCKTYPE, void *, void *)
{
    return 0;
}

int enterSpan(MD_SPANTYPE type, void *detail, void *userdata)
{
    auto *state = static_cast<ParseState *>(userdata);
    switch (type) {
    case MD_SPAN_EM:
        ++state->emphasis;
        break;
    case MD_SPAN_STRONG:
        ++state->strong;
        break;
    case MD_SPAN_CODE:
        ++state->code;
        break;
    case MD_SPAN_DEL:
        ++state->strike;
        break;
    case MD_SPAN_A: {
        const auto *a = static_cast<MD_SPAN_A_DETAIL *>(detail);
        state->links.append(QUrl(state->attributeText(a->href)));
        break;
    }
    // An image has no case of its own, so its alternative text comes through as ordinary words.
    default:
        break;
    }
    return 0;
}

// Mirrors enterSpan type by type; a counter raised there but not lowered here would spill its
// format over the text that follows.
int leaveSpan(MD_SPANTYPE type, void *, void *userdata)
{
    auto *state = static_cast<ParseState *>(userdata);
    switch (type) {
    case MD_SPAN_EM:
        --state->emphasis;
        break;
    case MD_SPAN_STRONG:
        --state->strong;
        break;
    case MD_SPAN_CODE:
        --state->code;
        break;
    case MD_SPAN_DEL:
        --state->strike;
        break;
    case MD_SPAN_A:
        if (!state->links.isEmpty())
            state->links.removeLast();
        break;
    default:
        break;
    }
    return 0;
}

int text(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *userdata)
{
    auto *state = static_cast<ParseState *>(userdata);
    switch (type) {
    case MD_TEXT_BR:
    case MD_TEXT_SOFTBR:
        state->append(QStringLiteral("\n"));
        break;
    case MD_TEXT_NULLCHAR:
        state->append(QString(QChar(0xFFFD)));
        break;
    case MD_TEXT_ENTITY:
        state->append(decodeEntity(QByteArray(text, size)));
        break;
    case MD_TEXT_CODE:
        // A line break inside a code span comes as a space that is not in the source; the
        // break itself is what we keep.
        if ((text < state->buffer || text >= state->buffer + state->size) && size == 1 && text[0] == ' ')
            state->append(QStringLiteral("\n"));
        else
            state->append(state->sourceText(text, size));
        break;
    default:
        state->append(state->sourceText(text, size));
        break;
    }
    return 0;
}

} // namespace

// For a *b*, a line break and c, the runs are a with its space, b emphasized, and the newline
// joined with c.
InlineText parse(const QString &source)
{
    if (source.isEmpty())
        return {};

    QByteArray buffer;
    std::vector<bool> sentinel;
    const QStringList lines = source.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            buffer.append('\n');
            sentinel.push_back(false);
        }
        // An empty line still gets its four wrapper bytes, so the parser sees no blank line and
        // the whole text stays one paragraph.
        buffer.append(Sentinel, SentinelSize);
        sentinel.insert(sentinel.end(), SentinelSize, true);
        const QByteArray line = lines[i].toUtf8();
        buffer.append(line);
        sentinel.insert(sentinel.end(), size_t(line.size()), false);
        buffer.append(Sentinel, SentinelSize);
        sentinel.insert(sentinel.end(), SentinelSize, true);
    }

    ParseState state;
    state.buffer = buffer.constData();
    state.size = buffer.size();
    state.sentinel = std::move(sentinel);

    MD_PARSER parser = {};
    parser.abi_version = 0;
    parser.flags = MD_FLAG_STRIKETHROUGH | MD_FLAG_NOHTML | MD_FLAG_NOINDENTEDCODEBLOCKS;
    parser.enter_block = enterBlock;
    parser.leave_block = leaveBlock;
    parser.enter_span = enterSpan;
    parser.leave_span = leaveSpan;
    parser.text = text;

    if (md_parse(buffer.constData(), MD_SIZE(buffer.size()), &parser, &state) != 0)
        return {InlineRun{source, 0, QUrl()}};

    // Soft breaks come from the parser; the line breaks of the source are what we keep, so a
    // whole-text comparison guards against any construct that swallowed one.
    if (plainText(state.runs).count(u'\n') != source.count(u'\n'))
        return {InlineRun{source, 0, QUrl()}};
    return state.runs;
}

QString plainText(const InlineText &runs)
{
    QString result;
    for (const InlineRun &run : runs)
        result += run.text;
    return result;
}

QString cellWords(const QString &cell)
{
    static const QString marks = QStringLiteral("*_`~[]<>&\\!");
    QString words = std::any_of(cell.cbegin(), cell.cend(), [](QChar c) { return marks.contains(c); })
        ? plainText(parse(cell))
        : cell;
    // Done after parsing, since an entity such as &#9; can decode to a tab.
    for (QChar &c : words) {
        if (c == u'\t' || TextHelpers::isLineBreak(c.unicode()))
            c = u' ';
    }
    return words;
}

bool isWebLink(const QUrl &url)
{
    return AssistantLink{QString(), url}.isWebLink();
}

// Only adds to base: a run without strong emphasis keeps base's weight, so appendInline resets the
// weight itself where it wants regular text.
QTextCharFormat runFormat(const InlineRun &run, const QTextCharFormat &base, bool forceBold)
{
    QTextCharFormat format = base;
    if (forceBold || (run.intents & InlineRun::StronglyEmphasized))
        format.setFontWeight(QFont::Bold);
    if (run.intents & InlineRun::Emphasized)
        format.setFontItalic(true);
    if (run.intents & InlineRun::Code) {
        // Only the family and pitch change, so code keeps the size of base. The single family name
        // stands in when the font lists no families.
        const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        format.setFontFamilies(fixed.families().isEmpty() ? QStringList{fixed.family()} : fixed.families());
        format.setFontFixedPitch(true);
    }
    if (run.intents & InlineRun::Strikethrough)
        format.setFontStrikeOut(true);
    return format;
}

// Replaces the text colour, so it goes after runFormat. The palette is read at the time of the
// call; a later palette change needs the format built again.
void applyLinkFormat(QTextCharFormat &format, const QUrl &link)
{
    format.setAnchor(true);
    format.setAnchorHref(link.toString());
    format.setForeground(QGuiApplication::palette().color(QPalette::Link));
    format.setFontUnderline(true);
}

} // namespace InlineMarkdown
