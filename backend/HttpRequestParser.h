#pragma once

#include "ClientShares.h"
#include "HttpLimits.h"
#include "HttpRequest.h"

#include <QByteArray>
#include <QString>

class BufferBudget;

// A strict HTTP/1.1 request reader: fed bytes as they arrive, it takes from the front of the
// buffer only what the current request needs, checks every limit before it reads further, and
// refuses anything whose framing is ambiguous (repeated or malformed Content-Length, both
// Content-Length and Transfer-Encoding, bare CR or LF, control bytes, folded lines).
class HttpRequestParser
{
public:
    enum class Stage { Idle, Head, Body, Complete, Failed };

    explicit HttpRequestParser(const HttpLimits &limits, BufferBudget *budget = nullptr)
        : m_limits(limits)
        , m_budget(budget)
    {
    }
    ~HttpRequestParser();
    HttpRequestParser(const HttpRequestParser &) = delete;
    HttpRequestParser &operator=(const HttpRequestParser &) = delete;

    // Consumes what it can from the front of input; returns the stage reached.
    Stage parse(QByteArray &input);
    Stage stage() const { return m_stage; }

    // Valid once the head has been read.
    const HttpRequest &request() const { return m_request; }
    // The finished request; the parser starts over for the next one.
    HttpRequest take();

    // Bodies are counted in this client's share of the budget as well (behind a trusted proxy, in
    // the share of the client each request names).
    void setShare(const ClientShare &share)
    {
        m_share = share;
        m_requestShare = share;
    }

    // The body's bytes read so far.
    qint64 bodyBytes() const { return m_request.body.size(); }

    // Why the request was refused: the status to answer and a short reason.
    int errorStatus() const { return m_errorStatus; }
    QString errorMessage() const { return m_errorMessage; }

private:
    enum class BodyMode { Length, ChunkSize, ChunkData, ChunkEnd, Trailer };

    Stage fail(int status, const char *message);
    Stage parseHead(QByteArray &input);
    Stage parseBody(QByteArray &input);
    Stage interpretHead(const QByteArray &head);
    bool checkRequestLine(const QByteArray &line);
    Stage checkFraming();
    // end: where the body ends as far as is known (its declared length, or the current chunk's end).
    bool reserve(qint64 bytes, qint64 end);
    bool makeRoom(qint64 needed, qint64 ceiling);
    void releaseReserved();

    HttpLimits m_limits;
    BufferBudget *m_budget;
    ClientShare m_share;
    ClientShare m_requestShare; // the current request's: its head names its client
    qint64 m_reserved = 0;
    Stage m_stage = Stage::Idle;
    HttpRequest m_request;
    qsizetype m_scanFrom = 0;
    bool m_requestLineChecked = false;
    BodyMode m_bodyMode = BodyMode::Length;
    qint64 m_remaining = 0;
    qsizetype m_trailerBytes = 0;
    int m_errorStatus = 0;
    QString m_errorMessage;
};
