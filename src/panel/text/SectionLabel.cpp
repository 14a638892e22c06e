/*
 * Lays out one row of plain-text labels: an upper-cased caption and, when a hint is given, a dot
 * and the hint after it. The constructor and the follower's signal both run applyFonts, which
 * derives the label fonts from the current body size, so a size change needs no new labels.
 */
#include "panel/text/SectionLabel.h"

#include "panel/text/BodySizeFollower.h"
#include "panel/text/PanelStyle.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

QLabel *makeLabel(const QString &text, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Plain format keeps markup in a text literal; the default of QLabel would guess from the text
    // and could render it as rich text.
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

SectionLabel::SectionLabel(const QString &text, const std::optional<QString> &hint, QWidget *parent)
    : QWidget(parent)
    , m_caption(makeLabel(text.toUpper(), PanelStyle::secondaryLabelColor(), this))
    , m_bodySize(new BodySizeFollower(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_caption, 0, Qt::AlignBaseline);
    // The dot and the hint are created together or both stay null, so later code tests m_hint
    // alone before it uses m_dot. A hint that is present but empty still gets its dot.
    if (hint) {
        m_dot = makeLabel(QStringLiteral("\u00B7"), PanelStyle::tertiaryLabelColor(), this);
        m_hint = makeLabel(*hint, PanelStyle::tertiaryLabelColor(), this);
        layout->addWidget(m_dot, 0, Qt::AlignBaseline);
        layout->addWidget(m_hint, 0, Qt::AlignBaseline);
    }
    layout->addStretch();
    connect(m_bodySize, &BodySizeFollower::bodySizeChanged, this, &SectionLabel::applyFonts);
    applyFonts();
}

void SectionLabel::setBodySize(int bodySize)
{
    m_bodySize->setExplicit(bodySize);
}

QString SectionLabel::shownText() const
{
    if (!m_hint)
        return m_caption->text();
    return m_caption->text() + u' ' + m_dot->text() + u' ' + m_hint->text();
}

void SectionLabel::applyFonts()
{
    const qreal size = PanelStyle::scaled(11, m_bodySize->bodySize());
    m_caption->setFont(PanelStyle::systemFont(size, QFont::DemiBold));
    if (m_hint) {
        m_dot->setFont(PanelStyle::systemFont(size));
        m_hint->setFont(PanelStyle::systemFont(size));
    }
}
