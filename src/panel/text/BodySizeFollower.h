#pragma once

#include "core/WindowFonts.h"

#include <QObject>

#include <functional>

class QWidget;

// The body size a view draws at: one set explicitly, or else that of the window fonts of its
// ancestors, looked up again when the view is shown, gets a new parent or its window zooms.
// `changed` runs after every change of the size.
class BodySizeFollower : public QObject
{
    Q_OBJECT

public:
    BodySizeFollower(QWidget *view, std::function<void()> changed);

    int bodySize() const { return m_bodySize; }
    // From now on the window fonts no longer apply.
    void setExplicit(int bodySize);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply(int bodySize);

    QWidget *m_view;
    std::function<void()> m_changed;
    int m_bodySize = WindowFonts::defaultBodySize;
    bool m_explicit = false;
};
