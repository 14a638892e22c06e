/*
 * Builds a fixed-width dialog in one of two forms and turns the user's choice into signals. The
 * constructor stacks icon, title, explanation and buttons in one column; the supported form adds a
 * box with both languages and the install command, while the unsupported form ignores package and
 * canInstall. The buttons and Escape just emit signals and leave the dialog open, so whoever
 * listens must act and close it.
 */
#include "captions/ui/TranslationPackRequiredView.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {
QLabel *textLabel(const QString &text, int pixelSize, QWidget *parent, bool bold = false)
{
    auto *label = new QLabel(text, parent);
    // Plain text keeps a language name or command from being interpreted as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

void dim(QLabel *label, qreal opacity)
{
    // Works on a copy of the label's palette and changes just the text colour's alpha, so 0.7
    // gives text at 70% opacity in the theme's own colour.
    QPalette palette = label->palette();
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(float(opacity));
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// A child with margins of its own inside a column.
void addPadded(QVBoxLayout *column, QWidget *child, int left, int top, int right, int bottom)
{
    // The wrapper carries the margins, as a QVBoxLayout has one set of margins for the whole
    // column and not one per child. The child moves into the wrapper, so it is no longer a direct
    // child of the dialog.
    auto *box = new QWidget(child->parentWidget());
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(2);
    child->setParent(box);
    layout->addWidget(child);
    column->addWidget(box);
}
}

QString TranslationPackRequiredView::installCommand(const QString &package)
{
    // The package name is appended as given, without quoting or checking.
    return QStringLiteral("sudo apt install ") + package;
}

TranslationPackRequiredView::TranslationPackRequiredView(const QString &spokenLanguage, const QString &nativeLanguage,
                                                         bool isUnsupported, const QString &package, bool canInstall,
                                                         QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("translationPackDialog"));
    setWindowTitle(tr("Translation"));
    setFixedWidth(440);

    auto *column = new QVBoxLayout(this);
    // No outer margins, so the separator line reaches both edges; the other parts bring their own
    // padding.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *icon = new QLabel(this);
    icon->setAlignment(Qt::AlignCenter);
    // The locale icon comes from the desktop's icon theme, with the style's information icon as
    // fallback when the theme has none.
    const QIcon symbol = isUnsupported ? style()->standardIcon(QStyle::SP_MessageBoxWarning)
                                       : QIcon::fromTheme(QStringLiteral("preferences-desktop-locale"),
                                                          style()->standardIcon(QStyle::SP_MessageBoxInformation));
    icon->setPixmap(symbol.pixmap(36, 36));
    addPadded(column, icon, 0, 24, 0, 12);

    auto *title = textLabel(isUnsupported ? tr("Translation Unavailable") : tr("Translation Language Pack Required"),
                            15, this, true);
    title->setObjectName(QStringLiteral("title"));
    addPadded(column, title, 24, 0, 24, 12);

    if (isUnsupported) {
        auto *text = textLabel(
            tr("Translation from %1 to %2 is not supported on this device.").arg(spokenLanguage, nativeLanguage), 12,
            this);
        dim(text, 0.7);
        addPadded(column, text, 24, 0, 24, 16);
    } else {
        auto *text = textLabel(
            tr("Translation uses Apertium, which runs on this computer.\nPlease install the language pack for:"), 12,
            this);
        dim(text, 0.7);
        addPadded(column, text, 24, 0, 24, 14);

        auto *box = new QFrame(this);
        box->setObjectName(QStringLiteral("languageBox"));
        // The selector matches the object name set above, so the background applies to the frame
        // and not to the labels inside it. Renaming one without the other loses the styling.
        box->setStyleSheet(QStringLiteral("#languageBox { background: rgba(0, 122, 255, 15); border-radius: 8px; }"));
        auto *boxColumn = new QVBoxLayout(box);
        boxColumn->setContentsMargins(0, 12, 0, 12);
        boxColumn->setSpacing(2);
        boxColumn->addWidget(textLabel(spokenLanguage, 14, box, true));
        auto *andLabel = textLabel(tr("and"), 12, box);
        dim(andLabel, 0.7);
        boxColumn->addWidget(andLabel);
        boxColumn->addWidget(textLabel(nativeLanguage, 14, box, true));
        addPadded(column, box, 24, 0, 24, 14);

        auto *hint = textLabel(installCommand(package), 11, this);
        hint->setObjectName(QStringLiteral("installCommand"));
        // Lets the user mark and copy the command by hand, whichever label the first button has.
        hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
        dim(hint, 0.5);
        addPadded(column, hint, 24, 0, 24, 16);
    }

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    column->addWidget(line);

    auto *buttons = new QWidget(this);
    auto *buttonColumn = new QVBoxLayout(buttons);
    buttonColumn->setContentsMargins(24, 16, 24, 16);
    buttonColumn->setSpacing(8);
    if (!isUnsupported) {
        auto *first = new QPushButton(canInstall ? tr("Download & Start") : tr("Copy Install Command"), buttons);
        first->setDefault(true);
        first->setMinimumHeight(32);
        // Both labels of this button lead to the same signal, so the receiver has to know from
        // canInstall whether to install or to copy the command.
        connect(first, &QPushButton::clicked, this, &TranslationPackRequiredView::openSettingsRequested);
        buttonColumn->addWidget(first);
    }
    auto *skip = new QPushButton(tr("Start Without Translation"), buttons);
    skip->setMinimumHeight(32);
    connect(skip, &QPushButton::clicked, this, &TranslationPackRequiredView::skipRequested);
    buttonColumn->addWidget(skip);
    auto *cancel = new QPushButton(tr("Cancel"), buttons);
    cancel->setFlat(true);
    QFont cancelFont = cancel->font();
    cancelFont.setPixelSize(12);
    cancel->setFont(cancelFont);
    connect(cancel, &QPushButton::clicked, this, &TranslationPackRequiredView::cancelRequested);
    // The alignment keeps Cancel at its natural width, while the two buttons above stretch across
    // the column.
    buttonColumn->addWidget(cancel, 0, Qt::AlignHCenter);
    column->addWidget(buttons);
    // The width is fixed at 440, so this settles the height, once the whole content is in place.
    adjustSize();
}

QList<QPushButton *> TranslationPackRequiredView::buttons() const
{
    // The search is recursive, which is needed because the buttons sit in an inner widget. It
    // gives three buttons in the supported form and two in the unsupported one.
    return findChildren<QPushButton *>();
}

void TranslationPackRequiredView::keyPressEvent(QKeyEvent *event)
{
    // A plain QWidget does not have QDialog's handling of Escape, so it is done here. The event is
    // accepted to stop it from travelling on to a parent.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        Q_EMIT cancelRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TranslationPackRequiredView::closeEvent(QCloseEvent *event)
{
    // Qt also delivers this event when code calls close() on the visible dialog, so a receiver
    // that closes it after a button signal gets closed() as well.
    Q_EMIT closed();
    QWidget::closeEvent(event);
}
