#include "assistant/sources/AssistantSourceLinks.h"

#include <QCoreApplication>
#include <QSet>
#include <QStringList>

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/uspoof.h>

#include <memory>

namespace {

const QString &wwwPrefix()
{
    static const QString prefix = QStringLiteral("www.");
    return prefix;
}

bool isLabelCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
}

// Both are configured once and only read afterwards, which ICU allows from any thread.
struct IcuChecks
{
    std::unique_ptr<UIDNA, decltype(&uidna_close)> idna{nullptr, &uidna_close};
    std::unique_ptr<USpoofChecker, decltype(&uspoof_close)> spoof{nullptr, &uspoof_close};

    IcuChecks()
    {
        UErrorCode status = U_ZERO_ERROR;
        idna.reset(
            uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status));
        if (U_FAILURE(status))
            idna.reset();
        status = U_ZERO_ERROR;
        spoof.reset(uspoof_open(&status));
        if (U_SUCCESS(status)) {
            uspoof_setRestrictionLevel(spoof.get(), USPOOF_HIGHLY_RESTRICTIVE);
            uspoof_setChecks(spoof.get(),
                             USPOOF_RESTRICTION_LEVEL | USPOOF_INVISIBLE | USPOOF_MIXED_NUMBERS | USPOOF_HIDDEN_OVERLAY,
                             &status);
        }
        if (U_FAILURE(status))
            spoof.reset();
    }
};

const IcuChecks &icuChecks()
{
    static const IcuChecks checks;
    return checks;
}

const UChar *utf16(const QString &text)
{
    return reinterpret_cast<const UChar *>(text.utf16());
}

bool isAscii(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

// Whether a mark is too small to tell its letter from the plain one at the size a site name is
// shown: ICU's combining class says where it sits, and a dot or ring below, or a
// horn on the letter's shoulder ("ạpple", "microsơft"), reads as the bare ASCII letter. Marks
// above ("müller", "café"), hooks attached below (cedilla, ogonek) and strokes stay readable.
bool isFaintMark(char32_t c)
{
    switch (u_getCombiningClass(UChar32(c))) {
    case 216: // attached above right: the horn
    case 218: // below left
    case 220: // below: dots, rings, lines
    case 222: // below right
    case 233: // double below
        return true;
    default:
        return false;
    }
}

// A label that can be shown as it is: ICU's checks pass (one script, or the usual mixes of Han
// and kana with Latin; no invisible or overlaid marks; one digit system), and the confusable
// skeleton of its letters without their faint marks is not wholly ASCII. The last holds for
// Latin labels too: "ɑpple", "gıthub" or "gọogle" read as ASCII names, while an accent
// ("müller") stays visible in the skeleton and keeps the label readable. The marks are judged
// on the label itself: the skeleton writes a cedilla as a comma below.
bool isSafeLabel(const QString &label)
{
    if (isAscii(label))
        return true;
    USpoofChecker *checker = icuChecks().spoof.get();
    if (!checker)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    if (uspoof_check2(checker, utf16(label), int32_t(label.size()), nullptr, &status) != 0 || U_FAILURE(status))
        return false;
    QString seenLetters;
    for (const char32_t c : label.normalized(QString::NormalizationForm_D).toUcs4()) {
        if (!isFaintMark(c))
            seenLetters.append(QString::fromUcs4(&c, 1));
    }
    UChar skeleton[256];
    status = U_ZERO_ERROR;
    const int32_t length =
        uspoof_getSkeleton(checker, 0, utf16(seenLetters), int32_t(seenLetters.size()), skeleton, 256, &status);
    if (U_FAILURE(status))
        return false;
    const QString seen = QString::fromUtf16(reinterpret_cast<const char16_t *>(skeleton), length);
    bool looksLatin = true;
    for (QChar c : seen)
        looksLatin = looksLatin && c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'-');
    return !looksLatin;
}

}

bool isPublicHostName(const QString &host)
{
    const QStringList labels = host.toLower().split(u'.', Qt::KeepEmptyParts);
    if (labels.size() < 2)
        return false;
    const QString &top = labels.last();
    static const QSet<QString> reserved = {QStringLiteral("localhost"), QStringLiteral("local"),
                                           QStringLiteral("internal"), QStringLiteral("test"),
                                           QStringLiteral("invalid")};
    if (top.isEmpty() || reserved.contains(top) || !(top.front() >= u'a' && top.front() <= u'z'))
        return false;
    for (const QString &label : labels) {
        if (label.isEmpty())
            return false;
        for (QChar c : label) {
            if (!isLabelCharacter(c))
                return false;
        }
    }
    return true;
}

namespace AssistantSourceLinks {

QString groundingRedirectHost()
{
    return QStringLiteral("vertexaisearch.cloud.google.com");
}

QList<AssistantLink> validLinks(const QList<AssistantLink> &links)
{
    QList<AssistantLink> kept;
    QSet<QString> seen;
    for (const AssistantLink &link : links) {
        if (!link.isWebLink() || hostKey(link).isEmpty())
            continue;
        const QString text = link.url.toString(QUrl::FullyEncoded);
        if (seen.contains(text))
            continue;
        seen.insert(text);
        kept.append(link);
    }
    return kept;
}

bool isGroundingRedirect(const AssistantLink &link)
{
    const QString host = link.url.host(QUrl::FullyDecoded);
    return !host.isEmpty() && host.toLower() == groundingRedirectHost()
        && link.url.path(QUrl::FullyDecoded).startsWith(QLatin1String("/grounding-api-redirect/"));
}

QString siteName(const QString &host)
{
    const QString ace = QString::fromLatin1(QUrl::toAce(host));
    const UIDNA *idna = icuChecks().idna.get();
    if (ace.isEmpty() || !idna)
        return ace.isEmpty() ? host : ace;
    UChar decoded[512];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uidna_nameToUnicode(idna, utf16(ace), int32_t(ace.size()), decoded, 512, &info, &status);
    if (U_FAILURE(status) || info.errors != 0)
        return ace;
    const QString unicode = QString::fromUtf16(reinterpret_cast<const char16_t *>(decoded), length);
    const QStringList labels = unicode.split(u'.');
    for (const QString &label : labels) {
        if (!isSafeLabel(label))
            return ace;
    }
    return unicode;
}

QString hostKey(const AssistantLink &link)
{
    const QString host = link.url.host(QUrl::EncodeUnicode);
    if (host.isEmpty())
        return QString();
    QString key = host.toLower();
    if (isGroundingRedirect(link)) {
        const QString named = link.title.trimmed().toLower();
        if (isPublicHostName(named))
            key = named;
    }
    if (key.startsWith(wwwPrefix()))
        key.remove(0, wwwPrefix().size());
    return key.isEmpty() ? key : siteName(key);
}

QList<AssistantSourceGroup> groupsByHost(const QList<AssistantLink> &links)
{
    QList<AssistantSourceGroup> groups;
    QHash<QString, qsizetype> index;
    for (const AssistantLink &link : links) {
        const QString key = hostKey(link);
        auto it = index.constFind(key);
        if (it == index.constEnd()) {
            index.insert(key, groups.size());
            groups.append({key, {link}});
        } else {
            groups[*it].links.append(link);
        }
    }
    return groups;
}

std::optional<QString> displayTitle(const AssistantLink &link)
{
    const QString title = link.title.trimmed();
    const QString key = hostKey(link);
    const QString lower = title.toLower();
    if (!title.isEmpty() && lower != key && lower != wwwPrefix() + key)
        return title;
    if (isGroundingRedirect(link))
        return std::nullopt;
    const QStringList components = link.url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
    if (!components.isEmpty())
        return components.last();
    return std::nullopt;
}

QString groupRowTitle(const AssistantLink &link, qsizetype position)
{
    if (const auto title = displayTitle(link))
        return *title;
    return QCoreApplication::translate("AssistantSourceLinks", "Reference %1").arg(QString::number(position + 1));
}

QString groupRowTooltip(const AssistantLink &link, qsizetype position)
{
    if (groupRowTitle(link, position) == link.title)
        return link.title;
    return singleRowTooltip(link);
}

QString singleRowTooltip(const AssistantLink &link)
{
    if (isGroundingRedirect(link))
        return hostKey(link);
    return link.url.toString(QUrl::FullyEncoded);
}

}
