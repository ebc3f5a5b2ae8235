// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

namespace vexlo::test {

// Chromium derives an unpacked extension's id from the public key in its
// manifest: the first 128 bits of its SHA-256, one letter a-p per nibble.
inline QString extensionIdFromKey(const QByteArray &base64Key)
{
    const QByteArray hash = QCryptographicHash::hash(QByteArray::fromBase64(base64Key), QCryptographicHash::Sha256).toHex();
    QString id;
    for (const char nibble : hash.left(32))
        id += QLatin1Char(char('a' + QByteArray(1, nibble).toInt(nullptr, 16)));
    return id;
}

// Debian's Chromium, or empty. The Debian wrapper script execs this binary;
// starting it directly keeps the wrapper's own extension flags out of the way.
inline QString chromiumBinary()
{
    for (const char *candidate : {"/usr/lib/chromium/chromium", "/usr/bin/chromium"}) {
        if (QFile::exists(QString::fromLatin1(candidate)))
            return QString::fromLatin1(candidate);
    }
    return {};
}

} // namespace vexlo::test
