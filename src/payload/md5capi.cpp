/*
 * Computes MD5 digests and RC4 ciphertext with nettle and returns both as lowercase hex text
 * through ToLowerHex. For RC4 the key string is first hashed with MD5, and the 16 digest bytes
 * become the cipher key, so a key of any length works. The encrypting path wipes its working
 * copies before it returns.
 */
#include "md5capi.h"

#include <nettle/arcfour.h>
#include <nettle/md5.h>

#include <cstring>
#include <vector>

namespace imprimo {

namespace {

// Key material must not linger on the stack or heap after a call.
void Wipe(void* data, std::size_t size)
{
    // Through volatile the stores must really happen; plain ones could be dropped, as nothing
    // reads the memory again.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (size--)
        *p++ = 0;
}

}  // namespace

std::string ToLowerHex(const unsigned char* bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // High half first: 0x3A becomes "3a".
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

bool CMD5Capi::DigestMD5(const std::string& input, std::string* output)
{
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, input.size(), reinterpret_cast<const uint8_t*>(input.data()));
    unsigned char digest[MD5_DIGEST_SIZE];
    md5_digest(&ctx, MD5_DIGEST_SIZE, digest);
    *output = ToLowerHex(digest, MD5_DIGEST_SIZE);
    return true;
}

// Both strings come by value, so the wipes at the end clear this function's own copies.
bool CMD5Capi::EncryptRC4(std::string plaintext, std::string* output, std::string key)
{
    md5_ctx hash;
    md5_init(&hash);
    md5_update(&hash, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
    unsigned char rc4Key[MD5_DIGEST_SIZE];
    md5_digest(&hash, MD5_DIGEST_SIZE, rc4Key);

    arcfour_ctx cipher;
    arcfour_set_key(&cipher, sizeof rc4Key, rc4Key);
    std::vector<unsigned char> buffer(plaintext.begin(), plaintext.end());
    // Encrypts in place: RC4 keeps the length, so 5 bytes give 10 hex digits.
    arcfour_crypt(&cipher, buffer.size(), buffer.data(), buffer.data());
    *output = ToLowerHex(buffer.data(), buffer.size());

    Wipe(&hash, sizeof hash);
    Wipe(rc4Key, sizeof rc4Key);
    Wipe(&cipher, sizeof cipher);
    Wipe(buffer.data(), buffer.size());
    Wipe(plaintext.data(), plaintext.size());
    Wipe(key.data(), key.size());
    return true;
}

}  // namespace imprimo
