/*
 * Finds a secret key through gpgme and signs bytes in memory with it. The check and the signing
 * both go through OpenWithKey, which opens a new context and looks the key up each time, so
 * nothing is shared between calls. The unique_ptr types release gpgme's objects on every return.
 */
#include "signature.h"

#include <gpgme.h>

#include <memory>

namespace imprimo {

namespace {

struct ContextDeleter {
    void operator()(gpgme_ctx_t context) const { gpgme_release(context); }
};
struct KeyDeleter {
    void operator()(gpgme_key_t key) const { gpgme_key_unref(key); }
};
struct DataDeleter {
    void operator()(gpgme_data_t data) const { gpgme_data_release(data); }
};
using Context = std::unique_ptr<gpgme_context, ContextDeleter>;
using Key = std::unique_ptr<_gpgme_key, KeyDeleter>;
using Data = std::unique_ptr<gpgme_data, DataDeleter>;

QString Why(gpgme_error_t error)
{
    return QString::fromLocal8Bit(gpgme_strerror(error));
}

// An OpenPGP context with the secret key keyId; null with *error when none.
Context OpenWithKey(const QString& keyId, Key* key, QString* error)
{
    // gpgme wants this call before its others, as it also initialises the library.
    gpgme_check_version(nullptr);
    gpgme_ctx_t raw = nullptr;
    gpgme_error_t status = gpgme_new(&raw);
    // Owned before the status is checked, so the early returns release it; a null pointer is left
    // alone.
    Context context(raw);
    if (status == 0)
        status = gpgme_set_protocol(raw, GPGME_PROTOCOL_OpenPGP);
    if (status != 0) {
        *error = QStringLiteral("GnuPG cannot be used: %1").arg(Why(status));
        return nullptr;
    }
    gpgme_key_t found = nullptr;
    // The final 1 asks for secret keys only.
    status = gpgme_get_key(raw, keyId.toUtf8().constData(), &found, 1);
    key->reset(found);
    if (status != 0 || !found) {
        *error = QStringLiteral("no secret key %1 in GnuPG: %2").arg(keyId, Why(status));
        return nullptr;
    }
    if (!found->can_sign || found->revoked || found->expired || found->disabled || found->invalid) {
        *error = QStringLiteral("the key %1 cannot sign").arg(keyId);
        return nullptr;
    }
    return context;
}

}  // namespace

// Only looks the key up and signs nothing, so SignDetached can still fail afterwards.
bool SigningKeyAvailable(const QString& keyId, QString* error)
{
    Key key;
    return OpenWithKey(keyId, &key, error) != nullptr;
}

bool SignDetached(const QByteArray& data, const QString& keyId, QByteArray* signature, QString* error)
{
    Key key;
    const Context context = OpenWithKey(keyId, &key, error);
    if (!context)
        return false;
    gpgme_set_armor(context.get(), 1);
    gpgme_signers_clear(context.get());
    // Without a signer set, GnuPG would sign with its default key.
    gpgme_error_t status = gpgme_signers_add(context.get(), key.get());
    gpgme_data_t rawIn = nullptr;
    gpgme_data_t rawOut = nullptr;
    // The final 0 means no copy: gpgme reads the caller's bytes in place, so data must stay
    // unchanged until the signing ends.
    if (status == 0)
        status = gpgme_data_new_from_mem(&rawIn, data.constData(), static_cast<size_t>(data.size()), 0);
    const Data in(rawIn);
    if (status == 0)
        status = gpgme_data_new(&rawOut);
    Data out(rawOut);
    if (status == 0)
        status = gpgme_op_sign(context.get(), in.get(), out.get(), GPGME_SIG_MODE_DETACH);
    if (status != 0) {
        *error = QStringLiteral("GnuPG could not sign with %1: %2").arg(keyId, Why(status));
        return false;
    }
    size_t size = 0;
    // This call frees the data object itself, hence release() and not get(), which would free it
    // twice. The buffer it returns is ours until gpgme_free.
    char* bytes = gpgme_data_release_and_get_mem(out.release(), &size);
    *signature = QByteArray(bytes, static_cast<qsizetype>(size));
    gpgme_free(bytes);
    return !signature->isEmpty();
}

}  // namespace imprimo
