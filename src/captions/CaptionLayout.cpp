/*
 * Lays running caption text out in two lines that roll upwards. Text fills the lower line; when
 * that is full it moves up, and the former upper line is dropped. update compares the new text
 * with the last one: a plain continuation is appended, while a revised text is laid out again, if
 * possible without moving the upper line.
 */
#include "captions/CaptionLayout.h"

#include "captions/CaptionText.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>

namespace {
// Fills the two lines: words while the text or line 2 has a space, else characters.
void fillLines(QString &line1, QString &line2, const QString &text, const CaptionLayout::Measure &measure)
{
    // With "B" below "A", a word that doesn't fit after "B" gives "B" above and the word below.
    // The word alone isn't measured, so an overlong one stays whole.
    const auto place = [&](const QString &candidate, const QString &alone) {
        if (candidate.size() <= CaptionLayout::maxLineLength && measure(candidate) <= CaptionLayout::lineWidth) {
            line2 = candidate;
        } else {
            line1 = line2;
            line2 = alone;
        }
    };
    if (text.contains(u' ') || line2.contains(u' ')) {
        const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
        for (const QString &word : words)
            place(line2.isEmpty() ? word : line2 + u' ' + word, word);
        return;
    }
    const QStringList characters = CaptionText::characters(text);
    for (const QString &character : characters)
        place(line2 + character, character);
}

bool hasFonts()
{
    // Without a GUI (headless tools and tests) there are no fonts: a plain estimate stands in.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

QFont captionFont(int pixelSize, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}
}

QString CaptionLayout::update(const QString &text, Measure measure)
{
    if (text.isEmpty()) {
        clear();
        return {};
    }
    if (extends(text)) {
        const QString rest = text.mid(m_processedText.size());
        if (!rest.isEmpty())
            append(rest, measure);
    } else if (!m_processedText.isEmpty()) {
        relayout(text, measure);
    } else {
        m_line1.clear();
        m_line2.clear();
        // Starting afresh, the tail of the text is enough, since earlier words would roll out of
        // view.
        append(CaptionText::lastCharacters(text, rebuildLimit), measure);
    }
    m_processedText = text;
    return shown();
}

bool CaptionLayout::extends(const QString &text) const
{
    if (m_processedText.isEmpty() || !text.startsWith(m_processedText)
        || !CaptionText::isCharacterBoundary(text, m_processedText.size()))
        return false;
    // A word that grows ("wor" to "world") is re-laid, not appended as a word of its own.
    const QString rest = text.mid(m_processedText.size());
    const bool wordMode = rest.contains(u' ') || m_line2.contains(u' ');
    return !wordMode || rest.isEmpty() || rest.front() == u' ' || m_processedText.back() == u' ';
}

void CaptionLayout::clear()
{
    m_line1.clear();
    m_line2.clear();
    m_processedText.clear();
}

void CaptionLayout::append(const QString &text, Measure measure)
{
    fillLines(m_line1, m_line2, text, measure);
}

void CaptionLayout::relayout(const QString &text, Measure measure)
{
    if (!m_line1.isEmpty()) {
        const qsizetype at = text.lastIndexOf(m_line1);
        if (at >= 0) {
            m_line2.clear();
            append(CaptionText::trimSpaces(text.mid(at + m_line1.size())), measure);
            return;
        }
    }
    m_line1.clear();
    m_line2.clear();
    append(CaptionText::lastCharacters(text, rebuildLimit), measure);
}

QString CaptionLayout::shown() const
{
    if (!m_line1.isEmpty() && !m_line2.isEmpty())
        return m_line1 + u'\n' + m_line2;
    return m_line1.isEmpty() ? m_line2 : m_line1;
}

QString CaptionLayout::layoutTranslation(const QString &text, Measure measure)
{
    if (text.isEmpty())
        return {};
    CaptionLayout layout;
    layout.append(text, measure);
    return layout.shown();
}

qreal CaptionLayout::sourceWidth(const QString &text)
{
    // Checked before any font is made. The estimate is 28 × 0.55 = 15.4 per character, so ten
    // characters count as 154.
    if (!hasFonts())
        return CaptionText::characterCount(text) * 28 * 0.55;
    static const QFontMetricsF metrics(captionFont(28, QFont::Medium));
    return metrics.horizontalAdvance(text);
}

qreal CaptionLayout::translationWidth(const QString &text)
{
    if (!hasFonts())
        return CaptionText::characterCount(text) * 26 * 0.55;
    static const QFontMetricsF metrics(captionFont(26, QFont::Normal));
    return metrics.horizontalAdvance(text);
}
