#include "mainwindow/recorder/ShortcutRecorderView.h"

#include "app/shortcuts/KeyboardShortcutManager.h"
#include "mainwindow/recorder/ShortcutKeyListenerView.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

namespace {
constexpr int kMinimumTextWidth = 120;
constexpr int kHorizontalInset = 8;
constexpr int kVerticalInset = 4;
constexpr qreal kCornerRadius = 6;
constexpr qreal kRecordingAccentAlpha = 0.15;

void setManagerRecording(bool recording)
{
    if (auto *manager = KeyboardShortcutManager::activeInstance())
        manager->setRecordingShortcut(recording);
}
} // namespace

ShortcutRecorderView::ShortcutRecorderView(const ShortcutBinding &binding, QWidget *parent)
    : QWidget(parent)
    , m_binding(binding)
    , m_button(new QPushButton(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    // The text gets at least its width plus the insets; the button keeps the style's look.
    m_button->setMinimumWidth(kMinimumTextWidth + 2 * kHorizontalInset);
    m_button->setMinimumHeight(m_button->fontMetrics().height() + 2 * kVerticalInset);
    m_button->installEventFilter(this);
    connect(m_button, &QPushButton::clicked, this, &ShortcutRecorderView::toggleRecording);
    // A window of ours losing the keyboard (to another window or application) ends a recording.
    m_focusWindow = QGuiApplication::focusWindow();
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focused) {
        const bool resigned = m_focusWindow != nullptr;
        m_focusWindow = focused;
        if (resigned)
            stopOnResignKey();
    });
    updateLabel();
}

ShortcutRecorderView::~ShortcutRecorderView()
{
    if (m_isRecording)
        setManagerRecording(false);
}

void ShortcutRecorderView::setBinding(const ShortcutBinding &binding)
{
    m_binding = binding;
    updateLabel();
}

QString ShortcutRecorderView::labelText() const
{
    if (m_isHovering && !m_isRecording)
        return tr("Click to customize");
    return m_binding.displayString();
}

void ShortcutRecorderView::toggleRecording()
{
    setRecording(!m_isRecording);
    setManagerRecording(m_isRecording);
}

void ShortcutRecorderView::finishRecording(const std::optional<ShortcutBinding> &captured)
{
    if (captured) {
        m_binding = *captured;
        Q_EMIT bindingChanged(m_binding);
    }
    m_isHovering = false;
    setRecording(false);
    setManagerRecording(false);
}

void ShortcutRecorderView::stopOnResignKey()
{
    if (!m_isRecording)
        return;
    m_isHovering = false;
    setRecording(false);
    setManagerRecording(false);
}

void ShortcutRecorderView::setRecording(bool recording)
{
    if (recording != m_isRecording) {
        m_isRecording = recording;
        if (recording) {
            // A new listener for every recording, behind the button; it takes the focus on
            // the next turn of the event loop, once it is shown in its window.
            m_listener = new ShortcutKeyListenerView(this);
            m_listener->setGeometry(rect());
            m_listener->lower();
            m_listener->show();
            connect(m_listener, &ShortcutKeyListenerView::captured, this, &ShortcutRecorderView::finishRecording);
            connect(m_listener, &ShortcutKeyListenerView::refused, this, &ShortcutRecorderView::keyRefused);
            QTimer::singleShot(0, m_listener, [listener = m_listener] {
                if (listener->window()->isVisible())
                    listener->setFocus(Qt::OtherFocusReason);
            });
        } else if (m_listener) {
            m_listener->hide();
            m_listener->deleteLater();
            m_listener = nullptr;
        }
        Q_EMIT isRecordingChanged();
    }
    updateLabel();
}

void ShortcutRecorderView::updateLabel()
{
    m_button->setText(labelText());
    // The face takes a tint of the accent colour while recording.
    QPalette buttonPalette = palette();
    if (m_isRecording) {
        const QColor face = buttonPalette.color(QPalette::Button);
        const QColor accent = buttonPalette.color(QPalette::Highlight);
        const auto mix = [](qreal a, qreal b) { return a + (b - a) * kRecordingAccentAlpha; };
        buttonPalette.setColor(QPalette::Button,
                               QColor::fromRgbF(float(mix(face.redF(), accent.redF())),
                                                float(mix(face.greenF(), accent.greenF())),
                                                float(mix(face.blueF(), accent.blueF()))));
    }
    m_button->setPalette(buttonPalette);
    // While recording the button draws no face of its own: the accent behind it shows, so the
    // recording is seen whatever the style makes of the tinted palette.
    m_button->setFlat(m_isRecording);
    update();
}

bool ShortcutRecorderView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_button && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        m_isHovering = event->type() == QEvent::Enter;
        updateLabel();
    }
    return QWidget::eventFilter(watched, event);
}

void ShortcutRecorderView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Button);
    if (m_isRecording) {
        fill = palette().color(QPalette::Highlight);
        fill.setAlphaF(kRecordingAccentAlpha);
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    painter.fillPath(path, fill);
    if (m_isRecording) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.drawPath(path);
    }
}

void ShortcutRecorderView::hideEvent(QHideEvent *event)
{
    // Leaving the screen (a tab switch, the onboarding closing) ends a recording unchanged, so
    // the global shortcuts are never left released.
    stopOnResignKey();
    QWidget::hideEvent(event);
}

void ShortcutRecorderView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        updateLabel();
    QWidget::changeEvent(event);
}
