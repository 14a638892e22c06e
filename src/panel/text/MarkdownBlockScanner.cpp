/*
 * Sorts Markdown lines into typed blocks. Text goes through normalized() and lines() first; scan()
 * then walks the list once, tries a table, then the one-line kinds in a fixed order, and falls
 * back to a paragraph. The Rules value selects the trimming and the heading, number and table
 * tests, so the same line can give different blocks for the two renderers. Nothing is kept between
 * calls except the compiled patterns.
 */
#include "panel/text/MarkdownBlockScanner.h"

#include "panel/text/PlainText.h"
#include "panel/text/TextHelpers.h"

#include <QRegularExpression>

namespace MarkdownBlockScanner {

namespace {

const QRegularExpression &blockViewNumbered()
{
    // With Unicode properties on, \d also takes decimal digits of other scripts and \s takes a
    // no-break space, so the number is kept as text and not converted.
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)\\.\\s+(.+)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression &attributedNumbered()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("(\\d+)\\.\\s+(.+)")),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression &attributedHeading()
{
    // The whole trimmed line has to match: "##### x" fails because white space must follow at most
    // four marks, while a tab after the marks is accepted.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("(#{1,4})\\s+(.+)")),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// Takes the untrimmed line. A tab ends the count, so "  - a" gives 2 and a tab before "- a" gives
// 0.
int leadingSpaces(const QString &line)
{
    int n = 0;
    while (n < line.size() && line[n] == u' ')
        ++n;
    return n;
}

bool readHeading(const QString &trimmed, Rules rules, Block &block)
{
    if (rules == Rules::Attributed) {
        const QRegularExpressionMatch match = attributedHeading().match(trimmed);
        if (!match.hasMatch())
            return false;
        block.level = int(match.capturedLength(1));
        block.text = match.captured(2);
        return true;
    }
    int level = 0;
    // Counting goes on to 5 so that "##### x" is told apart from a level 4 heading and refused
    // below. A bare "#" is refused too, having no space after it.
    while (level < trimmed.size() && level < 5 && trimmed[level] == u'#')
        ++level;
    if (level < 1 || level > 4 || level >= trimmed.size() || trimmed[level] != u' ')
        return false;
    block.level = level;
    // Drops the marks and one space; in "#  Title" the second space stays in the text.
    block.text = trimmed.mid(level + 1);
    return true;
}

bool readNumbered(const QString &trimmed, Rules rules, Block &block)
{
    const QRegularExpressionMatch match =
        (rules == Rules::Attributed ? attributedNumbered() : blockViewNumbered()).match(trimmed);
    if (!match.hasMatch())
        return false;
    block.number = match.captured(1);
    block.text = match.captured(2);
    return true;
}

// The lines of a table starting at lines[i], or none.
QStringList tableAt(const QStringList &lines, int i, const QString &trimmed, Rules rules)
{
    if (!isPipeLine(trimmed))
        return {};
    QStringList table{trimmed};
    int j = i + 1;
    if (rules == Rules::Attributed) {
        // Until the separator row arrives, a header line alone is not a table and ends up as a
        // paragraph.
        if (j >= lines.size() || !isTableSeparator(lines[j]))
            return {};
        table.append(TextHelpers::trimInlineSpace(lines[j]));
        ++j;
    }
    // Under BlockView this starts right after the first line, so a single pipe line is already a
    // table of one line.
    for (; j < lines.size(); ++j) {
        const QString row = TextHelpers::trimInlineSpace(lines[j]);
        if (!isPipeLine(row))
            break;
        table.append(row);
    }
    return table;
}

} // namespace

QString normalized(const QString &markdown)
{
    QString text = PlainText::withUnixLineEnds(markdown);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Steps over a valid pair; what is left is unpaired and is replaced one unit for one.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

QStringList lines(const QString &normalizedMarkdown)
{
    // Empty text gives one empty line, which scan() reports as a Blank block.
    return normalizedMarkdown.split(u'\n');
}

// Does not clear `out`, and line numbers count from the start of `lines`, not from `from`. `from`
// should be the first line of a block: begun inside a table, the remaining rows would be read
// without their header.
void scan(const QStringList &lines, int from, Rules rules, QList<Block> &out)
{
    int i = from;
    while (i < lines.size()) {
        const QString &line = lines[i];
        const QString trimmed = rules == Rules::Attributed ? line.trimmed() : TextHelpers::trimInlineSpace(line);
        Block block;
        block.firstLine = block.lastLine = i;

        block.tableLines = tableAt(lines, i, trimmed, rules);
        if (!block.tableLines.isEmpty()) {
            block.kind = Block::Kind::Table;
            block.lastLine = i + int(block.tableLines.size()) - 1;
            i = block.lastLine + 1;
            out.append(block);
            continue;
        }
        ++i;

        if (trimmed.isEmpty()) {
            block.kind = Block::Kind::Blank;
        } else if (readHeading(trimmed, rules, block)) {
            block.kind = Block::Kind::Heading;
        } else if (trimmed == QLatin1String("---") || trimmed == QLatin1String("***")
                   || trimmed == QLatin1String("___")) {
            block.kind = Block::Kind::Divider;
        } else if (trimmed.startsWith(QLatin1String("- ")) || trimmed.startsWith(QLatin1String("* "))) {
            // Trimming has removed a trailing space, so a marker with nothing after it is a
            // paragraph, not an empty bullet.
            block.kind = Block::Kind::Bullet;
            block.text = trimmed.mid(2);
            block.leadingSpaces = leadingSpaces(line);
        } else if (readNumbered(trimmed, rules, block)) {
            block.kind = Block::Kind::Numbered;
            block.leadingSpaces = leadingSpaces(line);
        } else {
            block.kind = Block::Kind::Paragraph;
            block.text = trimmed;
        }
        out.append(block);
    }
}

bool isPipeLine(const QString &trimmed)
{
    // A lone "|" passes both tests and counts as a pipe line.
    return trimmed.startsWith(u'|') && trimmed.endsWith(u'|');
}

bool isTableSeparator(const QString &line)
{
    const QString trimmed = TextHelpers::trimInlineSpace(line);
    // Without the dash test a row of blank cells such as "| | |" would pass as a separator.
    if (!isPipeLine(trimmed) || !trimmed.contains(u'-'))
        return false;
    for (const QChar c : trimmed) {
        if (c != u'|' && c != u':' && c != u'-' && !TextHelpers::isInlineSpace(c.unicode()))
            return false;
    }
    return true;
}

} // namespace MarkdownBlockScanner
