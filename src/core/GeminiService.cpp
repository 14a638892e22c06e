/*
 * Runs generate calls and the install check-in over one shared network manager.
 */
#include "core/GeminiService.h"
#include "core/RestingNetwork.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>

// The manager is declared before the check-in, so it exists when the check-in receives it.
GeminiService::GeminiService()
    : m_network(new RestingNetworkAccessManager(this))
    , m_checkIn(new InstallCheckIn(m_network, this))
{
    connect(m_checkIn, &InstallCheckIn::completed, this, &GeminiService::checkInCompleted);
}

GenerateCall *GeminiService::generate(const QJsonObject &payload)
{
    // Created without a parent, so this service does not delete it.
    return new GenerateCall(m_network, QStringLiteral("/api/generate"), payload);
}

void GeminiService::checkIn()
{
    m_checkIn->run();
}

void GeminiService::setBundleInfoForTesting(const QString &appVersion, const QString &build)
{
    m_checkIn->setBundleInfo(appVersion, build);
}
