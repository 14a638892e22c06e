#pragma once

#include <QString>

// Lays caption text out into two lines that fit the subtitle bubble. Widths come from the
// measuring function handed to each call, so tests can lay out with a fixed-width one.
// Counts and cuts are in user-perceived characters; words are split at U+0020 only.
class CaptionLayout
{
public:
    // The width of a text in the font it is shown in; tests pass a fixed-width one.
    using Measure = qreal (*)(const QString &);

    static constexpr qreal lineWidth = 764;
    static constexpr qsizetype rebuildLimit = 500;
    // A line ends at this many UTF-16 units whatever its width, so text of zero-width characters
    // is not measured over and over at growing length. A visible line holds far fewer.
    static constexpr qsizetype maxLineLength = 400;

    // Lays out the whole running text, extending the lines when the text only grew; answers
    // what the panel shows (one line, or two joined by a line feed).
    QString update(const QString &text, Measure measure);
    // The next layout starts afresh.
    void restart() { m_processedText.clear(); }
    void clear();

    QString line1() const { return m_line1; }
    QString line2() const { return m_line2; }
    QString processedText() const { return m_processedText; }

    // A translation laid out afresh: only its last two lines are kept.
    static QString layoutTranslation(const QString &text, Measure measure);

    // The caption fonts' widths (28 px medium for the source, 26 px regular for translations).
    static qreal sourceWidth(const QString &text);
    static qreal translationWidth(const QString &text);

private:
    bool extends(const QString &text) const;
    void append(const QString &text, Measure measure);
    void relayout(const QString &text, Measure measure);
    QString shown() const;

    QString m_line1;
    QString m_line2;
    QString m_processedText;
};
