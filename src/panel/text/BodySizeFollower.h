#pragma once

#include "core/WindowFonts.h"

#include <QObject>

class QWidget;

// The body size a view draws at: one set explicitly, or else that of the window fonts of its
// ancestors, looked up again when the view is shown, gets a new parent or its window zooms.
class BodySizeFollower : public QObject
{
    Q_OBJECT

public:
    explicit BodySizeFollower(QWidget *view);

    int bodySize() const { return m_bodySize; }
    // From now on the window fonts no longer apply.
    void setExplicit(int bodySize);

Q_SIGNALS:
    void bodySizeChanged(int bodySize);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply(int bodySize);

    QWidget *m_view;
    int m_bodySize = WindowFonts::defaultBodySize;
    bool m_explicit = false;
};
