// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIODevice>
#include <QString>

// How the encoders word a failure: into the caller's text, when it asked for one.
inline void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// A write to `out` that failed, with the device's reason when it gave one.
inline QString deviceError(const QIODevice& out)
{
    const QString reason = out.errorString();
    return reason.isEmpty() ? QStringLiteral("Write error") : QStringLiteral("Write error: ") + reason;
}
