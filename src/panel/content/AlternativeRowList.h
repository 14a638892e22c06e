#pragma once

#include "core/ResultRecords.h"

#include <QList>
#include <QUuid>
#include <QWidget>

#include <optional>

class AlternativeRow;
class QVBoxLayout;

// The rows of a list of alternatives, one per alternative in list order, with the hover state
// the rows share: the row under the pointer is the one hovered, none once the pointer leaves.
// Rows already shown stay (with their selection and hover) while the list only grows.
class AlternativeRowList : public QWidget
{
    Q_OBJECT

public:
    explicit AlternativeRowList(QWidget *parent = nullptr);

    void sync(const QList<GrammarAlternative> &alternatives, bool canReplace);
    QList<AlternativeRow *> rows() const { return m_rows; }
    std::optional<QUuid> hoveredAlternativeId() const { return m_hoveredAlternativeId; }

Q_SIGNALS:
    void replaceRequested(const QString &expression);
    void copyRequested(const QString &expression);
    void textSelected();
    void askRequested(const QString &selection, const QString &note, const QString &expression);

private:
    void setHovered(std::optional<QUuid> id);
    // Every row's chip as wide as the widest any row needs, so the expressions line up.
    void alignChips();

    QVBoxLayout *m_layout;
    QList<AlternativeRow *> m_rows;
    QList<QUuid> m_rowIds;
    bool m_canReplace = false;
    std::optional<QUuid> m_hoveredAlternativeId;
};
