/*
 * Paints a small button whose look, tooltip and visibility come from ReadAloudService. The
 * service's signals lead to refresh(), which sets visibility, tooltip and timer and asks for a
 * repaint; paintEvent() then asks for the phase again, by text. A click only calls toggle(), so
 * the look changes once the service signals back. The timer's frame counter drives both the
 * spinning arc and the pulsing speaker.
 */
#include "readaloud/SpeakButton.h"

#include "core/Observable.h"
#include "resources/Symbols.h"
#include <QEvent>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

namespace {
constexpr int IconSide = 13;
const QColor Orange(255, 149, 0);

// The theme's icon where the desktop has one, else ours.
QIcon symbolIcon(const QString &symbol)
{
    static const QHash<QString, QString> themeNames = {
        {QStringLiteral("speaker.wave.2"), QStringLiteral("audio-volume-medium-symbolic")},
        {QStringLiteral("speaker.wave.3.fill"), QStringLiteral("audio-volume-high-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
    };
    const QIcon bundled(Symbols::icon(symbol));
    return QIcon::fromTheme(themeNames.value(symbol), bundled);
}
}

SpeakButton::SpeakButton(const QString &text, const QString &idleHelp, QWidget *parent)
    : QAbstractButton(parent)
    , m_text(text)
    , m_idleHelp(idleHelp)
{
    setFixedSize(Side, Side);
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    m_animation.setInterval(120);
    connect(&m_animation, &QTimer::timeout, this, [this] {
        // Twelve frames of 30 degrees make one full turn in 1.44 s, and 12 is also a multiple of
        // the pulse's 4 steps, so neither animation jumps at the wrap.
        m_frame = (m_frame + 1) % 12;
        update();
    });
    ReadAloudService &service = ReadAloudService::shared();
    connect(&service, &ReadAloudService::apiKeyChanged, this, &SpeakButton::refresh);
    connect(&service, &ReadAloudService::activeTextChanged, this, &SpeakButton::refresh);
    connect(&service, &ReadAloudService::phaseChanged, this, &SpeakButton::refresh);
    // m_text is read at the click, so a text set later is the one toggled.
    connect(this, &QAbstractButton::clicked, this, [this] { ReadAloudService::shared().toggle(m_text); });
    // The connections report only later changes; the present state has to be fetched here.
    refresh();
}

SpeakButton::SpeakButton(const QString &text, QWidget *parent)
    : SpeakButton(text, tr("Read aloud"), parent)
{
}

void SpeakButton::setText(const QString &text)
{
    // The phase is looked up by text, so another text can mean another tooltip and a timer to
    // start or stop.
    if (assign(m_text, text))
        refresh();
}

QString SpeakButton::helpText(const std::optional<ReadAloudService::Phase> &phase, const QString &idleHelp)
{
    if (!phase)
        return idleHelp;
    switch (phase->kind) {
    case ReadAloudService::Phase::Loading:
        return tr("Loading… click to cancel");
    case ReadAloudService::Phase::Playing:
        return tr("Stop");
    case ReadAloudService::Phase::Failed:
        return tr("Couldn't read aloud: ") + phase->message + QLatin1Char('\n') + tr("Click to try again.");
    }
    return idleHelp;
}

void SpeakButton::refresh()
{
    const ReadAloudService &service = ReadAloudService::shared();
    // hide() leaves Qt's mark of an explicit hide, which a layout respects when it takes the
    // widget in. The last branch clears that mark, so a button made without a parent can still
    // appear.
    if (service.apiKey().isEmpty())
        hide();
    else if (parentWidget())
        show();
    else
        // Not shown as a window of its own: a layout shows it once it is placed.
        setAttribute(Qt::WA_WState_ExplicitShowHide, false);
    const std::optional<ReadAloudService::Phase> phase = service.playbackPhase(m_text);
    setToolTip(helpText(phase, m_idleHelp));
    const bool animated = phase && phase->kind != ReadAloudService::Phase::Failed;
    // Starting a running timer would restart its interval, and refreshes closer together than 120
    // ms would then hold the animation still.
    if (animated && !m_animation.isActive())
        m_animation.start();
    else if (!animated)
        m_animation.stop();
    update();
}

void SpeakButton::changeEvent(QEvent *event)
{
    // Colours are read from the palette while painting and are part of the pixmap key, so a
    // repaint is enough.
    if (event->type() == QEvent::PaletteChange)
        update();
    QAbstractButton::changeEvent(event);
}

QPixmap SpeakButton::tinted(const QString &symbol, const QColor &color) const
{
    // Made once per look: a new QIcon per paint would leave one more picture in the pixmap cache
    // each time (its key names the icon object).
    const QString key = QStringLiteral("corvane-speaker:%1:%2:%3:%4")
                            .arg(symbol, QIcon::themeName(), color.name(QColor::HexArgb))
                            .arg(devicePixelRatioF());
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = symbolIcon(symbol).pixmap(QSize(IconSide, IconSide), devicePixelRatioF());
    {
        // The block ends the painter before the pixmap is cached and returned.
        QPainter painter(&pixmap);
        // SourceIn keeps the icon's shape, scaled by the colour's own alpha, and replaces its
        // colours.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

void SpeakButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const std::optional<ReadAloudService::Phase> phase = ReadAloudService::shared().playbackPhase(m_text);
    const QRectF box(0, 0, Side, Side);
    const QRectF iconBox((Side - IconSide) / 2.0, (Side - IconSide) / 2.0, IconSide, IconSide);
    if (phase && phase->kind == ReadAloudService::Phase::Loading) {
        // A small spinning arc, the platform's mini progress indicator.
        QColor colour = palette().color(QPalette::WindowText);
        colour.setAlphaF(0.6f);
        painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
        // drawArc() counts in sixteenths of a degree, anticlockwise, so the negative start turns
        // the arc clockwise. Frame 3 starts at -90 degrees, the bottom, and the span of 270 leaves
        // a quarter open.
        painter.drawArc(box.adjusted(4, 4, -4, -4), -m_frame * 30 * 16, 270 * 16);
        return;
    }
    QString symbol = QStringLiteral("speaker.wave.2");
    QColor colour = palette().color(QPalette::WindowText);
    colour.setAlphaF(0.6f);
    if (phase && phase->kind == ReadAloudService::Phase::Playing) {
        symbol = QStringLiteral("speaker.wave.3.fill");
        // The alpha runs through 0.55, 0.70, 0.85 and 1.00, one step per frame, so a pulse lasts
        // 480 ms.
        colour = palette().color(QPalette::Highlight);
        // The waves fill one after another while it speaks.
        colour.setAlphaF(0.55f + 0.15f * float(m_frame % 4));
    } else if (phase) {
        // Loading has returned above and Playing was taken before, which leaves Failed.
        symbol = QStringLiteral("exclamationmark.triangle.fill");
        colour = Orange;
    }
    painter.drawPixmap(iconBox.topLeft(), tinted(symbol, colour));
}
