// MD5 digests and RC4 encryption of 8-bit texts, written as lower-case
// hexadecimal. Texts are byte strings: every byte counts, 0x00 included.
#pragma once

#include <string>

namespace imprimo {

class CMD5Capi {
public:
    virtual ~CMD5Capi() = default;

    // The RFC 1321 digest of input's bytes as 32 lower-case hex characters.
    // output keeps its content when the call fails.
    bool DigestMD5(const std::string& input, std::string* output);

    // RC4 of plaintext's bytes under the 128-bit key made of the MD5 digest
    // of key's bytes, key stream from its first byte; 2 n hex characters.
    // output keeps its content when the call fails.
    bool EncryptRC4(std::string plaintext, std::string* output, std::string key);
};

// "%02x" of each byte, in order.
std::string ToLowerHex(const unsigned char* bytes, std::size_t count);

}  // namespace imprimo
