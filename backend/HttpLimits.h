#pragma once

#include <QByteArray>
#include <QtGlobal>

// What one connection may cost the server: sizes are checked on the bytes as they arrive, times
// per stage, so neither a big nor a slow client holds memory or a worker.
struct HttpLimits
{
    qsizetype maxRequestLine = 8 * 1024;
    qsizetype maxHeaderBytes = 16 * 1024; // request line and header fields together
    int maxHeaderCount = 100;
    qint64 maxBody = 1024 * 1024;
    // The assistant's messages carry images, so its one path may send more.
    qint64 maxAgentBody = 4 * 1024 * 1024;
    QByteArray agentPath = "/api/agent/messages";
    qint64 maxBodyFor(const QByteArray &path) const { return path == agentPath ? maxAgentBody : maxBody; }
    int headerTimeoutMs = 10'000; // from the connection or the request's first byte to its blank line
    // A body may pause this long between two reads, and must keep up bodyMinRate on average after
    // its first bodyTimeoutMs: a slow sender holds its connection and its bytes only as long as it pays.
    int bodyTimeoutMs = 30'000;
    qint64 bodyMinRate = 16 * 1024; // bytes per second
    int idleTimeoutMs = 30'000; // between the requests of a kept-alive connection
    int sendTimeoutMs = 30'000; // a reader that takes nothing for this long is dropped
    qint64 sendQueueHigh = 256 * 1024; // stop the producer above this many unsent bytes
    qint64 sendQueueLow = 64 * 1024; // and resume it below this
    qint64 sendQueueMax = 1024 * 1024; // beyond this the client is dropped
    // A pipelined request waits while more than this of the answers before it is still unsent
    // (ours or the kernel's), so a client that reads nothing cannot have us answer on and on.
    qint64 pipelineBound = 16 * 1024;
    // Request bodies (as their bytes arrive) and unsent answers of all connections together; a
    // body that does not fit gets 503.
    qint64 bufferBudget = 256 * 1024 * 1024;
    // Bodies above smallBody may fill only this part of the budget, so that big uploads never
    // starve the small requests (check-ins, chats without images).
    qint64 smallBody = 64 * 1024;
    int largeBodiesPercent = 75;
    qint64 largeBodiesCeiling() const { return bufferBudget / 100 * largeBodiesPercent; }
    qint64 ceilingFor(qint64 body) const { return body > smallBody ? largeBodiesCeiling() : bufferBudget; }
    // What one client address (IPv6: its /64) may hold, so that a few cannot spend a limit for
    // all: open connections (-1: an even share of the cap, max(8, cap / 32)) and bytes of the
    // budget (-1: budget / 16, but at least one largest agent call, three times its body). 0: no
    // share. Behind a trusted proxy the bytes are the forwarded client's; the proxy's connections
    // are not counted.
    int connectionsPerAddress = -1;
    qint64 budgetPerAddress = -1;
    int lingerMs = 2000; // reading what the client still sends after a refusal, so it gets to read ours
};
