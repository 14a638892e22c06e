#pragma once

#include <QObject>
#include <QPointer>

class QScreen;
class SubtitleOverlayView;
class SubtitlePanelController;

// Puts the subtitle panel on screen while the controller wants it shown: at the bottom centre
// of the primary screen's work area, on every desktop, and back there when screens change.
class SubtitleOverlayHost : public QObject
{
    Q_OBJECT
public:
    explicit SubtitleOverlayHost(SubtitlePanelController &controller, QObject *parent = nullptr);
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
    QPointer<SubtitleOverlayView> m_view;
    QPointer<QScreen> m_watchedScreen;
};
