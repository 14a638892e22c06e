#pragma once

#include <QString>

// Text that leaves a view (a copy, a replace, a quote for the assistant) is plain: the markers a
// QTextDocument keeps in selections never reach another program, and CR LF reads like LF.
// Header-only so that the result states and the text views share it without linking each other.
namespace PlainText {

inline QString withUnixLineEnds(QString text)
{
    if (text.contains(u'\r'))
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

// Qt's own plain-text export reads the markers the same way: a table's start, each of its cells
// and its end each begin a new line.
inline QString handedOn(const QString &text)
{
    QString result = withUnixLineEnds(text);
    for (QChar &c : result) {
        switch (c.unicode()) {
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
        case 0xFDD0:
        case 0xFDD1:
            c = u'\n';
            break;
        default:
            break;
        }
    }
    return result;
}

} // namespace PlainText
