// A detached OpenPGP signature of a report, made by the user's GnuPG
// (gpgme): whoever receives the report and the signature can check with
// `gpg --verify REPORT.pdf.asc REPORT.pdf` that it is as it was signed.
#pragma once

#include <QByteArray>
#include <QString>

namespace imprimo {

// Whether GnuPG holds a secret key that `keyId` names (a fingerprint, key
// ID or user ID), to refuse a bad --sign before any work. *error says why not.
bool SigningKeyAvailable(const QString& keyId, QString* error);

// The ASCII-armoured detached signature of data by that key. False with
// *error set when GnuPG cannot sign (no such key, no passphrase given).
bool SignDetached(const QByteArray& data, const QString& keyId, QByteArray* signature, QString* error);

}  // namespace imprimo
