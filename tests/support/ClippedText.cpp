#include "support/ClippedText.h"

#include "support/testenv.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {
QString describe(const QWidget *widget, const QString &text, const QSize &asked)
{
    return QStringLiteral("%1 \"%2\" (%3): %4x%5, asks %6x%7")
        .arg(QString::fromLatin1(widget->metaObject()->className()), text.left(60), widget->objectName())
        .arg(widget->width())
        .arg(widget->height())
        .arg(asked.width())
        .arg(asked.height());
}

// What the widget needs to show its text whole; an empty size when it shows no text.
QSize needed(const QWidget *widget, QString *text)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        *text = label->text();
        if (text->isEmpty())
            return {};
        if (label->wordWrap()) {
            // A wrapping label may be narrower than its hint; then it needs the height of its lines.
            const int height = label->heightForWidth(label->width());
            return {label->minimumSizeHint().width(), height > 0 ? height : label->sizeHint().height()};
        }
        return label->sizeHint();
    }
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        *text = button->text();
        return text->isEmpty() ? QSize() : button->sizeHint();
    }
    if (const auto *field = qobject_cast<const QLineEdit *>(widget)) {
        *text = field->text().isEmpty() ? field->placeholderText() : field->text();
        // Fields scroll their text sideways: only their height counts.
        return {0, field->sizeHint().height()};
    }
    if (const auto *picker = qobject_cast<const QComboBox *>(widget)) {
        *text = picker->currentText();
        // The closed picker shows the current entry (its list opens as wide as it needs): the
        // entry's width plus what the picker adds around its widest entry.
        const QFontMetrics metrics = picker->fontMetrics();
        int widest = 0;
        for (int i = 0; i < picker->count(); ++i)
            widest = qMax(widest, metrics.horizontalAdvance(picker->itemText(i)));
        const int frame = picker->sizeHint().width() - widest;
        return {metrics.horizontalAdvance(*text) + frame, picker->sizeHint().height()};
    }
    return {};
}
}

namespace ClippedText {

QStringList find(const QWidget *root)
{
    QStringList clipped;
    QList<const QWidget *> widgets{root};
    for (const QWidget *child : root->findChildren<QWidget *>())
        widgets.append(child);
    for (const QWidget *widget : widgets) {
        if (!widget->isVisibleTo(root) && widget != root)
            continue;
        QString text;
        const QSize asked = needed(widget, &text);
        if (asked.isEmpty() && asked.height() <= 0)
            continue;
        if (widget->width() < asked.width() || widget->height() < asked.height())
            clipped.append(describe(widget, text, asked));
    }
    return clipped;
}

void saveShot(QWidget *root, const QString &name)
{
    QVERIFY(root->grab().save(TestEnv::outputDir() + QLatin1Char('/') + name + QStringLiteral(".png")));
}

} // namespace ClippedText
