#pragma once

#include <QObject>
#include <QPointer>

class QScreen;
class SubtitleOverlayView;
class SubtitlePanelController;
class WindowHints;

// Puts the subtitle panel on screen while the controller wants it shown: at the bottom centre
// of the primary screen's work area, on every desktop, and back there when screens change.
// The hints (kept by the caller) stick it to every desktop and say whether it is composited.
class SubtitleOverlayHost : public QObject
{
    Q_OBJECT
public:
    SubtitleOverlayHost(SubtitlePanelController &controller, WindowHints &hints, QObject *parent = nullptr);
    ~SubtitleOverlayHost() override;

    SubtitleOverlayView *view() const;

    static constexpr int bottomMargin = 50;
    // Where the panel goes on a work area.
    static QRect placement(const QRect &workArea);

private:
    void follow(bool shown);
    void makePanel();
    void followCompositor(SubtitleOverlayView *view);
    void placePanel();
    void watchPrimaryScreen();

    SubtitlePanelController &m_controller;
    WindowHints &m_hints;
    QPointer<SubtitleOverlayView> m_view;
    QPointer<QScreen> m_watchedScreen;
};
