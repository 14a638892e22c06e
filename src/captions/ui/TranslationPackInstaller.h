#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>

// Installs the Debian package of a translation pair in the background, through pkexec (the
// desktop's polkit agent asks for the password). Only names of Apertium pair packages are
// accepted.
class TranslationPackInstaller : public QObject
{
    Q_OBJECT
public:
    explicit TranslationPackInstaller(QObject *parent = nullptr);
    // Tests run another program; the package name is its last argument.
    TranslationPackInstaller(const QString &program, const QStringList &arguments, bool canInstall,
                             QObject *parent = nullptr);

    // pkexec is there and a polkit agent runs in this session to ask for the password.
    bool canInstall() const { return m_canInstall; }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    static bool isPackageName(const QString &package);

    // False (and nothing started) for a name that is not a pair package or while one runs.
    bool install(const QString &package);

Q_SIGNALS:
    void finished(const QString &package, bool ok, const QString &message);

private:
    static bool polkitAgentRuns();

    QString m_program;
    QStringList m_arguments;
    bool m_canInstall = false;
    QString m_package;
    QProcess m_process;
};
