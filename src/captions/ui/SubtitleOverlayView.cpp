/*
 * Shows one of three things in a dark bubble: an error, a listening hint, or the original caption
 * above its translation. Each change of the subtitle state runs refresh, which reads the whole
 * state again and picks the content, so the order of the signals does not matter. The window has a
 * fixed size and is transparent around the bubble. Without a compositor that transparency is lost,
 * so updateMask cuts the window to the bubble and eventFilter keeps the cut in step with it.
 */
#include "captions/ui/SubtitleOverlayView.h"

#include "captions/SubtitleState.h"
#include "captions/ui/AudioWaveformView.h"
#include "core/AppState.h"
#include "core/Observable.h"

#include <QBitmap>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

Q_LOGGING_CATEGORY(lcSubtitles, "corvane.captions.ui", QtInfoMsg)

namespace {
// Shared by the bubble's painting and the window mask; if the two differed, the mask would clip
// the bubble's corners or leave bare ones around them.
constexpr qreal bubbleRadius = 16;

// The dark rounded bubble behind the captions.
class CaptionBubble : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, qRound(0.78 * 255)));
        painter.drawRoundedRect(QRectF(rect()), bubbleRadius, bubbleRadius);
    }
};

QLabel *captionLabel(int pixelSize, QFont::Weight weight, QWidget *parent)
{
    auto *label = new QLabel(parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    // Captions and errors are shown literally, so characters such as < are not read as markup.
    label->setTextFormat(Qt::PlainText);
    // Presses on the text fall through to the widgets behind it and so reach the panel, which can
    // then be dragged by its captions too.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

void setTextColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

void addShadow(QLabel *label)
{
    auto *shadow = new QGraphicsDropShadowEffect(label);
    shadow->setColor(QColor(0, 0, 0, qRound(0.9 * 255)));
    shadow->setBlurRadius(2);
    shadow->setOffset(0, 1);
    label->setGraphicsEffect(shadow);
}

// The layout sends at most two lines; anything beyond is not shown.
QString firstTwoLines(const QString &text)
{
    // "a\nb\nc" becomes "a\nb"; an empty text splits into one empty line and comes back as it is.
    const QStringList lines = text.split(u'\n');
    return lines.size() <= 2 ? text : lines.mid(0, 2).join(u'\n');
}
}

SubtitleOverlayView::SubtitleOverlayView(SubtitleState *state, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
    , m_state(state)
{
    setObjectName(QStringLiteral("subtitlePanel"));
    setWindowTitle(tr("Live Caption Subtitles"));
    // Has to be set before the native window is created, since it decides whether the window gets
    // an alpha channel.
    setAttribute(Qt::WA_TranslucentBackground);
    // Together with the flag that refuses focus, this keeps the keyboard in the window the user is
    // working in when the panel appears.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(panelWidth, panelHeight);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 0, 20, 8);
    // The stretch takes the free height above, so the bubble sits at the bottom and grows upwards
    // inside the fixed window.
    outer->addStretch(1);
    m_bubble = new CaptionBubble(this);
    m_bubble->installEventFilter(this);
    outer->addWidget(m_bubble);

    auto *column = new QVBoxLayout(m_bubble);
    column->setContentsMargins(28, 18, 28, 18);
    column->setSpacing(6);

    m_error = captionLabel(14, QFont::Normal, m_bubble);
    setTextColor(m_error, QColor(255, 69, 58));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    // Room for two wrapped lines and 2 spare pixels: with a line spacing of 17 the limit is 36
    // pixels. A longer error is cut off instead of pushing the bubble taller.
    m_error->setMaximumHeight(2 * m_error->fontMetrics().lineSpacing() + 2);
    column->addWidget(m_error);

    m_listeningRow = new QWidget(m_bubble);
    auto *row = new QHBoxLayout(m_listeningRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_listening = captionLabel(22, QFont::Medium, m_listeningRow);
    setTextColor(m_listening, QColor(255, 255, 255, 128));
    row->addStretch(1);
    row->addWidget(m_listening);
    row->addWidget(new AudioWaveformView(m_listeningRow));
    row->addStretch(1);
    column->addWidget(m_listeningRow);

    m_original = captionLabel(28, QFont::Medium, m_bubble);
    setTextColor(m_original, Qt::white);
    m_translated = captionLabel(26, QFont::Normal, m_bubble);
    for (QLabel *label : {m_original, m_translated}) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        addShadow(label);
        column->addWidget(label);
    }

    // The state may be null; refresh then treats it as having no error and no text, and the panel
    // shows the listening hint.
    if (m_state) {
        connect(m_state, &SubtitleState::liveOriginalChanged, this, &SubtitleOverlayView::refresh);
        connect(m_state, &SubtitleState::liveTranslatedChanged, this, &SubtitleOverlayView::refresh);
        connect(m_state, &SubtitleState::errorMessageChanged, this, &SubtitleOverlayView::refresh);
    }
    connect(&AppState::shared(), &AppState::captionLanguageChanged, this, &SubtitleOverlayView::refreshListening);
    refreshListening();
    refresh();
}

void SubtitleOverlayView::refreshListening()
{
    m_listening->setText(tr("Listening (Please play %1 audio)").arg(AppState::shared().captionLanguage()));
}

void SubtitleOverlayView::refresh()
{
    const QString original = m_state ? m_state->liveOriginal() : QString();
    const QString translated = m_state ? m_state->liveTranslated() : QString();
    const auto error = m_state ? m_state->errorMessage() : std::nullopt;

    // An error hides captions that are still there, and an empty original shows the hint even if a
    // translation is set. With no error and the original "Hello", the choice is Captions.
    m_content = error ? Content::Error : original.isEmpty() ? Content::Listening : Content::Captions;
    m_error->setVisible(m_content == Content::Error);
    m_listeningRow->setVisible(m_content == Content::Listening);
    m_original->setVisible(m_content == Content::Captions);
    m_translated->setVisible(m_content == Content::Captions);

    if (error)
        m_error->setText(*error);
    m_original->setText(firstTwoLines(original));
    // An empty translation keeps its row, invisible, so the bubble does not jump when it comes.
    m_translated->setText(translated.isEmpty() ? QStringLiteral(" ") : firstTwoLines(translated));
    // The shadow is drawn from the text's own pixels, so transparent text casts none.
    setTextColor(m_translated, translated.isEmpty() ? QColor(Qt::transparent) : QColor(Qt::yellow));
    // The category starts at info level, so caption text is logged only when debug output is
    // turned on for it. Line breaks become spaces to keep each entry on one line.
    qCDebug(lcSubtitles, "[LiveCaption] Subtitle: %s | %s | %s", qUtf8Printable(error.value_or(QString())),
            qUtf8Printable(QString(original).replace(u'\n', u' ')),
            qUtf8Printable(QString(translated).replace(u'\n', u' ')));
}

QString SubtitleOverlayView::originalShown() const
{
    // The label keeps its text while hidden, so the content kind decides whether it counts as
    // shown.
    return m_content == Content::Captions ? m_original->text() : QString();
}

QString SubtitleOverlayView::translationShown() const
{
    // Trimming turns the single space that holds the empty row back into an empty string.
    return m_content == Content::Captions ? m_translated->text().trimmed() : QString();
}

QString SubtitleOverlayView::listeningText() const
{
    return m_listening->text();
}

QRect SubtitleOverlayView::bubbleGeometry() const
{
    return m_bubble->geometry();
}

void SubtitleOverlayView::setComposited(bool composited)
{
    if (assign(m_composited, composited))
        updateMask();
}

void SubtitleOverlayView::updateMask()
{
    if (m_composited) {
        clearMask();
        return;
    }
    // The bubble's rounded shape; X shapes have no partial pixels, so the corners are cut whole.
    QBitmap shape(size());
    // A new QBitmap has undefined contents; color0 marks everything as cut away before the bubble
    // is drawn in color1.
    shape.fill(Qt::color0);
    QPainter painter(&shape);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    // The bubble is a direct child, so its geometry is already in the bitmap's coordinates: by the
    // layout margins it starts at x 20 and ends 8 pixels above the bottom.
    painter.drawRoundedRect(QRectF(m_bubble->geometry()), bubbleRadius, bubbleRadius);
    // The painter must be finished with the bitmap before setMask reads it.
    painter.end();
    setMask(shape);
}

bool SubtitleOverlayView::eventFilter(QObject *watched, QEvent *event)
{
    // The bubble grows and shrinks with its text; the shape follows it.
    if (watched == m_bubble && !m_composited && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        updateMask();
    // The event is only observed; the bubble still receives it.
    return QWidget::eventFilter(watched, event);
}

void SubtitleOverlayView::mousePressEvent(QMouseEvent *event)
{
    // Movable by its background: the window manager drags it.
    if (event->button() == Qt::LeftButton && windowHandle())
        windowHandle()->startSystemMove();
    QWidget::mousePressEvent(event);
}
