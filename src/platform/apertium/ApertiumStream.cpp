/*
 * Converts text to and from the pipeline's stream format, one pass over the characters in each
 * direction.
 */
#include "platform/apertium/ApertiumStream.h"

namespace ApertiumStream {

QString escape(const QString &text)
{
    static const QString special = QStringLiteral("^$@\\/<>{}[]*#+");
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (c == QChar(0))
            continue;
        // Tested before the special characters, so a line break between a and b travels as a, "[",
        // the break, "]", b.
        if (c == u'\n' || c == u'\r' || c == u'~') {
            // These change the output inside the pipeline even when escaped; as blanks they
            // come back as they were.
            out += u'[';
            out += c;
            out += u']';
        } else if (special.contains(c)) {
            out += u'\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

QString unescape(const QString &stream)
{
    QString out;
    out.reserve(stream.size());
    int blankDepth = 0;
    bool wordBound = false;
    for (qsizetype i = 0; i < stream.size(); ++i) {
        const QChar c = stream.at(i);
        // Handled before the brackets, so an escaped bracket is text and leaves the depth alone. A
        // lone backslash at the very end falls through and is kept.
        if (c == u'\\' && i + 1 < stream.size()) {
            if (!wordBound)
                out += stream.at(++i);
            else
                ++i;
            continue;
        }
        if (c == u'[') {
            // "[[...]]" holds formatting of the word that follows, not text.
            if (blankDepth == 0 && i + 1 < stream.size() && stream.at(i + 1) == u'[')
                wordBound = true;
            ++blankDepth;
            continue;
        }
        // At depth 0 a closing bracket is ordinary text. The second one of "]]" brings the depth
        // back to 0 and ends the skipping.
        if (c == u']' && blankDepth > 0) {
            if (--blankDepth == 0)
                wordBound = false;
            continue;
        }
        if (!wordBound)
            out += c;
    }
    return out;
}

}
