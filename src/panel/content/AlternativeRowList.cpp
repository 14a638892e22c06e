/*
 * Turns a list of alternatives into rows and keeps them in step as the list grows. Each sync
 * compares ids with the rows on show, adds what is new or rebuilds everything, and then evens out
 * the chip widths. The rows' requests pass through as the list's own signals, and their hover
 * reports come back to them through setHovered.
 */
#include "panel/content/AlternativeRowList.h"

#include "panel/content/AlternativeRow.h"

#include <QVBoxLayout>

AlternativeRowList::AlternativeRowList(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
}

void AlternativeRowList::sync(const QList<GrammarAlternative> &alternatives, bool canReplace)
{
    QList<QUuid> ids;
    for (const GrammarAlternative &alternative : alternatives)
        ids.append(alternative.id);
    // The shown ids must be the start of the new ones. From a, b to a, b, c only c is added; a, c
    // or a shorter list rebuilds all rows. Only ids are compared, so a kept row also keeps the
    // text it was built with.
    const bool grows =
        m_canReplace == canReplace && ids.size() >= m_rowIds.size() && ids.mid(0, m_rowIds.size()) == m_rowIds;
    if (!grows) {
        // Deleting a row also takes it out of the layout. The hovered id is kept, so a rebuilt row
        // with that id starts hovered.
        qDeleteAll(m_rows);
        m_rows.clear();
        m_rowIds.clear();
        m_canReplace = canReplace;
    }
    for (qsizetype index = m_rows.size(); index < alternatives.size(); ++index) {
        const GrammarAlternative &alternative = alternatives[index];
        auto *row = new AlternativeRow(alternative, canReplace, int(index), this);
        const QUuid id = alternative.id;
        row->setHovered(m_hoveredAlternativeId == id);
        connect(row, &AlternativeRow::replaceRequested, this, &AlternativeRowList::replaceRequested);
        connect(row, &AlternativeRow::copyRequested, this, &AlternativeRowList::copyRequested);
        connect(row, &AlternativeRow::textSelected, this, &AlternativeRowList::textSelected);
        connect(row, &AlternativeRow::hoverChanged, this,
                [this, id](bool entered) { setHovered(entered ? std::optional<QUuid>(id) : std::nullopt); });
        connect(row, &AlternativeRow::askRequested, this,
                [this, expression = alternative.expression](const QString &selection, const QString &note) {
                    Q_EMIT askRequested(selection, note, expression);
                });
        connect(row, &AlternativeRow::neededChipFrameWidthChanged, this, &AlternativeRowList::alignChips);
        m_layout->addWidget(row);
        m_rows.append(row);
        m_rowIds.append(id);
    }
    // A new row measured itself in its constructor, before its signal was connected, so the widths
    // are aligned here once.
    alignChips();
}

void AlternativeRowList::alignChips()
{
    // The width comes from the rows' needs, not their present widths, so it can shrink again.
    // Needs of 70, 78 and 70 give 78 for all three. Setting a frame's width does not emit the need
    // signal, so this cannot loop.
    int width = 0;
    for (const AlternativeRow *row : std::as_const(m_rows))
        width = qMax(width, row->neededChipFrameWidth());
    for (AlternativeRow *row : std::as_const(m_rows)) {
        if (row->chipFrameWidth() != width)
            row->setChipFrameWidth(width);
    }
}

void AlternativeRowList::setHovered(std::optional<QUuid> id)
{
    m_hoveredAlternativeId = id;
    for (AlternativeRow *row : std::as_const(m_rows))
        row->setHovered(id && row->alternative().id == *id);
}
