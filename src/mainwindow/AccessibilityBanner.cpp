/*
 * Builds and paints a warning card whose title, message and settings button follow the two flags
 * given to setReasons(). The constructor starts with the wording for missing access, and later
 * calls replace the texts in place. Closing is left to the owner: the close button emits a signal
 * and the banner does not hide itself. The card is drawn in paintEvent(), behind the child
 * widgets.
 */
#include "mainwindow/AccessibilityBanner.h"

#include "platform/DesktopSettings.h"
#include "platform/WaylandSession.h"
#include "resources/Symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace {
// The system's orange, the colour of warnings.
const QColor warningOrange(255, 149, 0);

// The family stays that of the application's default font; a size in pixels does not change with
// the logical font resolution.
QFont pixelFont(int pixels, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}
}

AccessibilityBanner::AccessibilityBanner(QWidget *parent)
    : QWidget(parent)
{
    auto *icon = new QLabel(this);
    icon->setPixmap(Symbols::icon(QStringLiteral("exclamationmark.triangle.fill")).pixmap(16, 16));

    m_title = new QLabel(titleText(), this);
    m_title->setObjectName(QStringLiteral("accessibilityTitle"));
    m_title->setFont(pixelFont(13, QFont::DemiBold));
    m_message = new QLabel(messageText(), this);
    m_message->setObjectName(QStringLiteral("accessibilityMessage"));
    m_message->setFont(pixelFont(11, QFont::Normal));
    m_message->setWordWrap(true);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_message);

    m_openSettings = new QPushButton(tr("Open Settings"), this);
    m_openSettings->setFont(pixelFont(11, QFont::Medium));
    m_openSettings->setCursor(Qt::PointingHandCursor);
    connect(m_openSettings, &QPushButton::clicked, this, &AccessibilityBanner::openSettings);

    m_dismiss = new QPushButton(this);
    m_dismiss->setObjectName(QStringLiteral("dismissBanner"));
    m_dismiss->setIcon(Symbols::icon(QStringLiteral("xmark")));
    m_dismiss->setIconSize(QSize(10, 10));
    m_dismiss->setFixedSize(20, 20);
    m_dismiss->setFlat(true);
    m_dismiss->setToolTip(tr("Dismiss"));
    connect(m_dismiss, &QPushButton::clicked, this, &AccessibilityBanner::dismissRequested);

    auto *row = new QHBoxLayout(this);
    // The inner padding plus the outer margin around the drawn background.
    row->setContentsMargins(12 + 16, 8 + 10, 12 + 16, 10);
    row->setSpacing(12);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    row->addWidget(m_openSettings, 0, Qt::AlignVCenter);
    row->addWidget(m_dismiss, 0, Qt::AlignVCenter);
    // Comes last because it writes to the message label and the settings button, which must exist
    // by now.
    applyPalette();
}

QString AccessibilityBanner::titleText()
{
    return tr("Accessibility Permission Required");
}

QString AccessibilityBanner::waylandTitleText()
{
    return tr("X11 Windows Only");
}

QString AccessibilityBanner::messageText()
{
    return tr("Corvane needs accessibility access to work. Please turn on assistive technologies in your desktop's "
              "settings and use an X11 session.");
}

QString AccessibilityBanner::manualStepsText()
{
    return tr("Corvane could not open your desktop's accessibility settings.\n\n"
              "To let Corvane see global shortcuts and selected text:\n"
              "• turn on assistive technologies (on GNOME: gsettings set org.gnome.desktop.interface "
              "toolkit-accessibility true),\n"
              "• make sure the at-spi2-core package is installed,\n"
              "• sign in to an X11 session (the X server needs the XTest and XInput extensions).");
}

void AccessibilityBanner::setDetail(const QString &detail)
{
    m_message->setToolTip(detail);
}

// Access missing on X11 gives the access title, its message and the button. Access granted under
// Wayland gives the Wayland title and notice without the button. Both together give the access
// title and the two messages joined by a space. With neither flag set the access wording stands,
// so the texts are not left empty.
void AccessibilityBanner::setReasons(bool accessMissing, bool waylandSession)
{
    m_title->setText(accessMissing || !waylandSession ? titleText() : waylandTitleText());
    QStringList message;
    if (accessMissing || !waylandSession)
        message << messageText();
    if (waylandSession)
        message << WaylandSession::notice();
    m_message->setText(message.join(QLatin1Char(' ')));
    m_openSettings->setVisible(accessMissing || !waylandSession);
}

// The manual steps are the fallback for when the settings could not be opened; the box is modal
// and holds this call until it is closed.
void AccessibilityBanner::openSettings()
{
    if (!DesktopSettings::shared().openAccessibilitySettings())
        QMessageBox::information(this, titleText(), manualStepsText());
}

void AccessibilityBanner::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        applyPalette();
    QWidget::changeEvent(event);
}

void AccessibilityBanner::applyPalette()
{
    // A colour set on the label itself stops following the banner, so a palette change has to come
    // back here. Setting it on the label and not on the banner also keeps this from triggering the
    // banner's changeEvent() again.
    QPalette secondary = palette();
    secondary.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
    m_message->setPalette(secondary);
    // The hover colour has alpha 217 of 255, about 85 percent; HexArgb writes it as #d9ff9500,
    // since the plain name() would drop the alpha.
    m_openSettings->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: white; background: %1; border: none; border-radius: 6px; padding: 5px 12px; }"
            "QPushButton:hover { background: %2; }")
            .arg(warningOrange.name(), QColor(255, 149, 0, 217).name(QColor::HexArgb)));
}

void AccessibilityBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Leaves out the layout's outer margin, 12 at the sides and 8 at the top. The extra half pixel
    // centres the 1 pixel stroke on whole pixels, which keeps it sharp: in a banner 400 wide the
    // card runs from 12.5 to 387.5, and its left line covers 12 to 13.
    const QRectF card = QRectF(rect()).adjusted(12.5, 8.5, -12.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(card, 10, 10);
    QColor fill = palette().color(QPalette::Base);
    fill.setAlphaF(0.7);
    painter.fillPath(path, fill);
    QColor stroke = warningOrange;
    stroke.setAlphaF(0.3);
    painter.setPen(QPen(stroke, 1));
    painter.drawPath(path);
}
