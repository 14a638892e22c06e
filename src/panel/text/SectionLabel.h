#pragma once

#include <QWidget>

#include <optional>

class BodySizeFollower;
class QLabel;

// The caption above a section of a result view, in capitals, with an optional hint after a
// middle dot. Sizes follow the window fonts (11 points at the body size 13).
class SectionLabel : public QWidget
{
    Q_OBJECT

public:
    SectionLabel(const QString &text, const std::optional<QString> &hint = std::nullopt, QWidget *parent = nullptr);

    void setBodySize(int bodySize);
    QString shownText() const;
    QLabel *captionLabel() const { return m_caption; }
    QLabel *hintLabel() const { return m_hint; }

private:
    void applyFonts();

    QLabel *m_caption;
    QLabel *m_dot = nullptr;
    QLabel *m_hint = nullptr;
    BodySizeFollower *m_bodySize;
};
