#pragma once

#include "ClientShares.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <memory>

// One request as the parser accepted it: the target is the raw bytes from the wire (visible ASCII
// only), header names as sent.
struct HttpRequest
{
    QByteArray method;
    QByteArray target;
    bool http10 = false;
    bool wantsClose = false;
    bool expectsContinue = false;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Keeps the body's bytes counted against the process's budget while any copy lives.
    std::shared_ptr<void> bodyHold;
    // The client's place in the shares: what is held for the request is counted there.
    ClientShare share;

    // The value of the first field of that name (case-insensitive), or empty.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &field : headers) {
            if (field.first.compare(name, Qt::CaseInsensitive) == 0)
                return field.second;
        }
        return QByteArray();
    }

    // The target without its query.
    QByteArray path() const
    {
        const qsizetype query = target.indexOf('?');
        return query < 0 ? target : target.left(query);
    }

    bool isHead() const { return method == "HEAD"; }
};
