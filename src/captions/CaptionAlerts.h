#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>

struct CaptionAlert
{
    enum class Style { Informational, Warning };
    Style style = Style::Informational;
    QString message;
    QString informativeText;
    QStringList buttons;
};

// Presents modal alerts of live captions; the answer is the index of the button pressed, or -1
// when the alert was closed another way.
class CaptionAlerts
{
public:
    virtual ~CaptionAlerts() = default;
    virtual QFuture<int> present(const CaptionAlert &alert) = 0;
};
