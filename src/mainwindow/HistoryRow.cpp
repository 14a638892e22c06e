/*
 * Draws one history entry and reports what the user wants done with it; opening and deleting are
 * left to whoever receives its signals. The item supplies the texts, while the whole record goes
 * out with a delete request. The time and the two text lines start empty and are filled by
 * refreshTime and elide at the end of the constructor, and elide runs again on each resize.
 * Hovering drives both the trash button and m_tint, which paintEvent turns into the background.
 */
#include "mainwindow/HistoryRow.h"

#include "mainwindow/MainWindowStyle.h"
#include "mainwindow/RelativeTime.h"
#include "panel/content/GrammarContent.h"
#include "platform/Clock.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace MainWindowStyle;

namespace {
constexpr int hoverFadeMs = 150;

// Turns line breaks into spaces so that a text of several lines stays one line in its label: "a",
// a newline and "b" become "a b".
QString oneLine(const QString &text)
{
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QChar::ParagraphSeparator, QLatin1Char(' '));
    line.replace(QChar::LineSeparator, QLatin1Char(' '));
    return line;
}
}

HistoryRow::HistoryRow(const HistoryRecord &record, QWidget *parent)
    : QWidget(parent)
    , m_record(record)
    , m_item(record.historyItem())
{
    // Without a focus policy the row would get no key presses, and keyPressEvent could not open or
    // delete it.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);

    const QColor badgeColor = m_item.isGrammar() ? orange() : blue();
    m_badge = new QLabel(badgeText(m_item), this);
    m_badge->setFont(MainWindowStyle::font(10, QFont::Medium));
    QColor badgeFill = badgeColor;
    badgeFill.setAlphaF(0.1f);
    // The fill is written with its alpha, as the plain colour name would drop it and paint the
    // badge solid.
    m_badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 4px; padding: 2px 6px; }")
                               .arg(badgeColor.name(), badgeFill.name(QColor::HexArgb)));

    m_time = new ToneLabel(QString(), ToneLabel::Tone::Quaternary, this);
    QFont timeFont = styleFont(TextStyle::Caption2);
    timeFont.setStyleHint(QFont::Monospace);
    m_time->setFont(timeFont);

    m_delete = new QToolButton(this);
    m_delete->setObjectName(QStringLiteral("deleteHistoryRecord"));
    m_delete->setIcon(QIcon(tintedIcon(QStringLiteral("trash"), red(), 12, devicePixelRatioF())));
    m_delete->setIconSize(QSize(12, 12));
    m_delete->setAutoRaise(true);
    m_delete->setToolTip(tr("Delete"));
    // Tab steps from row to row without stopping at the button, and clicking it does not take the
    // focus.
    m_delete->setFocusPolicy(Qt::NoFocus);
    // Kept in the layout while hidden, so the row does not jump on hover.
    QSizePolicy keepSpace = m_delete->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    m_delete->setSizePolicy(keepSpace);
    m_delete->hide();
    connect(m_delete, &QToolButton::clicked, this, [this] { Q_EMIT deleteRequested(m_record); });

    auto *top = new QHBoxLayout;
    top->setSpacing(6);
    top->addWidget(m_badge);
    top->addStretch(1);
    top->addWidget(m_time);
    top->addWidget(m_delete);

    m_original = new ToneLabel(QString(), ToneLabel::Tone::Primary, this);
    m_original->setFont(styleFont(TextStyle::Callout));
    m_original->setTextFormat(Qt::PlainText);
    m_summary = new ToneLabel(QString(), ToneLabel::Tone::Secondary, this);
    m_summary->setFont(styleFont(TextStyle::Caption));
    m_summary->setTextFormat(Qt::PlainText);
    // Ignoring the width hint lets the row be narrower than its text. It also means that the text
    // elide sets cannot change the row's width and cause another resize.
    for (QLabel *line : {m_original, m_summary})
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(4);
    layout->addLayout(top);
    layout->addWidget(m_original);
    layout->addWidget(m_summary);
    // Both write to labels, so they come after these are made. The labels have no final width yet;
    // resizeEvent elides again once the layout has given them one.
    refreshTime();
    elide();
}

QString HistoryRow::badgeText(const HistoryItem &item)
{
    return item.isGrammar() ? tr("Refine") : tr("Translate");
}

QString HistoryRow::summaryText(const HistoryItem &item)
{
    if (const TranslationResult *translation = item.translation())
        return translation->translatedText;
    const GrammarResult *grammar = item.grammar();
    return GrammarContent::sameText(grammar->correctedText, grammar->originalText) ? tr("No issues found")
                                                                                   : grammar->correctedText;
}

QString HistoryRow::timeText() const
{
    return m_time->text();
}

QString HistoryRow::originalShown() const
{
    return m_original->text();
}

QString HistoryRow::summaryShown() const
{
    return m_summary->text();
}

void HistoryRow::refreshTime()
{
    // The label holds plain text that does not age by itself, so the owner has to call this from
    // time to time.
    m_time->setText(RelativeTime::text(m_item.timestamp().toDateTime(), Clock::currentDateTimeUtc()));
}

void HistoryRow::elide()
{
    const auto fit = [](QLabel *label, const QString &text) {
        // A label not laid out yet counts as at least 40 wide. At a width of 300 the first 616
        // characters are measured, at 40 the first 96. Both lines start from the stored text, not
        // from the label's, so widening the row brings cut words back.
        const int width = qMax(label->width(), 40);
        // One line shows no more characters than it has pixels: a long record's text is cut
        // before it is laid out, and still ends in the ellipsis.
        label->setText(label->fontMetrics().elidedText(oneLine(text.left(2 * width + 16)), Qt::ElideRight, width));
    };
    fit(m_original, m_item.isGrammar() ? m_item.grammar()->originalText : m_item.translation()->originalText);
    fit(m_summary, summaryText(m_item));
}

void HistoryRow::setHovered(bool hovered)
{
    // A repeated enter or leave must not start another fade.
    if (m_isHovered == hovered)
        return;
    m_isHovered = hovered;
    m_delete->setVisible(hovered);
    auto *fade = new QVariantAnimation(this);
    fade->setDuration(hoverFadeMs);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    // The fade starts at the current tint: a pointer leaving at 0.4 fades from 0.4 to 0, not from
    // 1.
    fade->setStartValue(m_tint);
    fade->setEndValue(hovered ? 1.0 : 0.0);
    connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_tint = value.toReal();
        update();
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void HistoryRow::enterEvent(QEnterEvent *event)
{
    setHovered(true);
    QWidget::enterEvent(event);
}

void HistoryRow::leaveEvent(QEvent *event)
{
    setHovered(false);
    QWidget::leaveEvent(event);
}

void HistoryRow::mouseReleaseEvent(QMouseEvent *event)
{
    // The release has to happen inside the row, so pressing and then dragging out of it opens
    // nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked(m_item);
    QWidget::mouseReleaseEvent(event);
}

void HistoryRow::keyPressEvent(QKeyEvent *event)
{
    // The handled keys return before the base class, which would ignore the event and pass it on
    // to the parent widget.
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        Q_EMIT deleteRequested(m_record);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT clicked(m_item);
        return;
    }
    QWidget::keyPressEvent(event);
}

void HistoryRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    elide();
}

void HistoryRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    QColor fill = palette().color(QPalette::WindowText);
    // Full hover gives 3 percent of the text colour, a tint of 0.5 gives 1.5 percent, and no hover
    // leaves the row transparent.
    fill.setAlphaF(float(0.03 * m_tint));
    painter.fillPath(path, fill);
    if (hasFocus()) {
        QColor focus = palette().color(QPalette::Highlight);
        focus.setAlphaF(0.5f);
        painter.setPen(QPen(focus, 1));
        painter.drawPath(path);
    }
}
