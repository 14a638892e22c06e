/*
 * Copies the template to the result piece by piece, swapping each marked name found in the hash
 * for its value and keeping the rest as written.
 */
#include "TemplateFill.h"

QString fillTemplate(const QString &text, const QHash<QString, QString> &values, QStringView open, QStringView close)
{
    QString result;
    result.reserve(text.size());
    qsizetype position = 0;
    while (position < text.size()) {
        const qsizetype start = text.indexOf(open, position);
        if (start < 0)
            break;
        const qsizetype nameStart = start + open.size();
        const qsizetype end = text.indexOf(close, nameStart);
        if (end < 0)
            break;
        const auto value = values.constFind(text.mid(nameStart, end - nameStart));
        // Only the open marker is copied before the search resumes, so with {{ and }} the text {{x
        // {{name}} still gets its inner name filled.
        if (value == values.constEnd()) {
            result += QStringView(text).mid(position, nameStart - position);
            position = nameStart;
            continue;
        }
        result += QStringView(text).mid(position, start - position);
        result += *value;
        position = end + close.size();
    }
    result += QStringView(text).mid(position);
    return result;
}
