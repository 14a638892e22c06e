#pragma once

#include "mainwindow/MainWindowStyle.h"

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QToolButton;
class QVBoxLayout;
class ReadAloudSettings;

// The Settings tab: one scrolling form whose controls write AppState at once (languages, the
// result window's font size, the three shortcuts), plus launch at login, the accessibility
// status, the read-aloud section, contact and version. Its text scales with the font size.
class SettingsTab : public QWidget
{
    Q_OBJECT

public:
    static constexpr int accessibilityCheckIntervalMs = 2000;

    explicit SettingsTab(QWidget *parent = nullptr);

    // The language rows' label column: s × 140 / 13.
    static qreal labelColumnWidth(int bodySize);
    // The language pickers' maximum width: max(200, s × 200 / 13).
    static qreal pickerMaximumWidth(int bodySize);
    static QString fontSizeText(qint64 size);
    static QString directionText();
    static QString versionText(const QString &shortVersion, const QString &build);

    bool launchAtLogin() const;
    bool accessibilityGranted() const { return m_accessibilityGranted; }
    QCheckBox *launchAtLoginToggle() const { return m_launchAtLogin; }
    QToolButton *fontSizeDown() const { return m_fontDown; }
    QToolButton *fontSizeUp() const { return m_fontUp; }
    QLabel *fontSizeLabel() const { return m_fontSizeLabel; }
    QComboBox *nativePicker() const { return m_nativePicker; }
    QComboBox *learningPicker() const { return m_learningPicker; }
    QLabel *directionLabel() const { return m_direction; }
    QLabel *accessibilityStatus() const { return m_accessibilityStatus; }
    QLabel *unavailableShortcutsLabel() const { return m_unavailable; }
    // Where the read-aloud settings sit.
    QGroupBox *readAloudGroup() const { return m_readAloud; }

public Q_SLOTS:
    // The toggle changed: registers or removes the autostart entry; a failure sets the toggle
    // back to what is really in place, without a message.
    void setLaunchAtLogin(bool enabled);
    // One tick of the two-second accessibility re-check.
    void refreshAccessibility();

private:
    struct Styled
    {
        QPointer<QWidget> widget;
        MainWindowStyle::TextStyle style;
        QFont::Weight weight;
    };

    QWidget *styled(QWidget *widget, MainWindowStyle::TextStyle style, QFont::Weight weight = QFont::Normal);
    QLabel *caption(const QString &text);
    QGroupBox *group(const QString &title, QWidget *content);
    QWidget *makeGeneral();
    QWidget *makeLanguage();
    QWidget *makeShortcuts();
    QWidget *makeAccessibility();
    QWidget *makeContact();
    QWidget *makeAbout();
    void applyFontSize();
    void updateAccessibilityStatus();
    void updateUnavailableShortcuts();

    QWidget *m_form;
    QList<Styled> m_styled;
    QList<QLabel *> m_labelColumn;
    QCheckBox *m_launchAtLogin = nullptr;
    QToolButton *m_fontDown = nullptr;
    QToolButton *m_fontUp = nullptr;
    QLabel *m_fontSizeLabel = nullptr;
    QComboBox *m_nativePicker = nullptr;
    QComboBox *m_learningPicker = nullptr;
    QLabel *m_direction = nullptr;
    QGroupBox *m_readAloud = nullptr;
    ReadAloudSettings *m_readAloudSettings = nullptr;
    QLabel *m_unavailable = nullptr;
    QLabel *m_accessibilityIcon = nullptr;
    QLabel *m_accessibilityStatus = nullptr;
    bool m_accessibilityGranted = false;
    QTimer m_accessibilityTimer;
};
