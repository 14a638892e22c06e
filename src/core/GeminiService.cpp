#include "core/GeminiService.h"
#include "core/RestingNetwork.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>

GeminiService::GeminiService()
    : m_network(new RestingNetworkAccessManager(this))
    , m_checkIn(new InstallCheckIn(m_network, this))
{
    connect(m_checkIn, &InstallCheckIn::completed, this, &GeminiService::checkInCompleted);
}

GenerateCall *GeminiService::generate(const QJsonObject &payload)
{
    // Serialise once: the signature must cover exactly the bytes that are sent.
    const QByteArray body = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    GeminiError error;
    std::optional<QNetworkRequest> request = SignedEndpoint::makeSignedRequest(QStringLiteral("/api/generate"), body, &error);
    if (!request)
        return new GenerateCall(error);
    return new GenerateCall(m_network, *request, body);
}

void GeminiService::checkIn()
{
    m_checkIn->run();
}

void GeminiService::setBundleInfoForTesting(const QString &appVersion, const QString &build)
{
    m_checkIn->setBundleInfo(appVersion, build);
}
