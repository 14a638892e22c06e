#pragma once

#include <QList>
#include <QString>
#include <QUrl>

class QTextCharFormat;

// One run of inline Markdown: its text, its presentation intents and its link.
struct InlineRun
{
    enum Intent {
        Emphasized = 0x1,
        StronglyEmphasized = 0x2,
        Code = 0x4,
        Strikethrough = 0x8,
    };

    QString text;
    int intents = 0;
    QUrl link;

    bool operator==(const InlineRun &other) const
    {
        return text == other.text && intents == other.intents && link == other.link;
    }
};

using InlineText = QList<InlineRun>;

namespace InlineMarkdown {

// Parses inline syntax only (emphasis, strong emphasis, code, strikethrough, links, escapes,
// entities); block syntax stays literal text and all white space, line breaks included, is kept.
// On a parser failure the whole text is one plain run.
InlineText parse(const QString &text);

QString plainText(const InlineText &runs);

// A table cell's words for a line of text: its marks read only when it has some (most cells are
// plain), tabs and line breaks made spaces so that the columns keep their places.
QString cellWords(const QString &cell);

// http or https with a host and no user name: the only links the views open.
bool isWebLink(const QUrl &url);

// The character format of a run on top of `base`: italic, bold (also when `forceBold`),
// the fixed-pitch family for code, strikethrough. Links are left to the caller.
QTextCharFormat runFormat(const InlineRun &run, const QTextCharFormat &base, bool forceBold);

// Makes `format` an anchor to `link`, drawn in the palette's link colour and underlined.
void applyLinkFormat(QTextCharFormat &format, const QUrl &link);

} // namespace InlineMarkdown

// The name the result views use.
inline InlineText inlineMarkdown(const QString &text)
{
    return InlineMarkdown::parse(text);
}
