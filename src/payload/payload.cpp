/*
 * Turns a 1-bit image and a key into a text of "0" and "1". The image's bits become upper-case
 * hex, whose MD5 digest is packed into bytes, encrypted with RC4 and spelled out as bits again.
 * The steps rewrite two shared strings in place, so their order is fixed: ReadWatermarkBits fills
 * the first, then Generate runs once, since it leaves hex where the bits were.
 */
#include "payload.h"

#include "md5capi.h"

#include <vector>

namespace imprimo {

const char* PayloadStatusMessage(PayloadStatus status)
{
    switch (status) {
    case PayloadStatus::Ok:
        return nullptr;
    case PayloadStatus::NotBinary:
        return kBinaryWatermarkErrorMessage;
    case PayloadStatus::Digest:
        return kDigestErrorMessage;
    case PayloadStatus::Encryption:
        return kEncryptionErrorMessage;
    }
    return nullptr;
}

CInvSSPayload::CInvSSPayload(std::string key) : m_strKey(std::move(key)) {}

CInvSSPayload::~CInvSSPayload()
{
    // The key must not outlive the build in freed memory.
    volatile char* p = m_strKey.data();
    for (std::size_t i = 0; i < m_strKey.size(); ++i)
        p[i] = 0;
}

// Bits are appended row by row, so a second call adds to what is already held. Width and height
// are not recorded: an 8 x 2 and a 4 x 4 image with the same run of bits give the same text.
bool CInvSSPayload::ReadWatermarkBits(const RasterImage& watermark)
{
    const int width = watermark.GetWidth();
    const int height = watermark.GetHeight();
    if (watermark.GetBPP() > 1)
        return false;
    std::vector<Colour> row(static_cast<std::size_t>(width));
    m_strWatermark.reserve(m_strWatermark.size() + static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        watermark.ReadRow(y, 0, width, row.data());
        for (int x = 0; x < width; ++x)
            m_strWatermark.push_back(row[static_cast<std::size_t>(x)] != 0 ? '1' : '0');
    }
    return true;
}

void CInvSSPayload::BitsToHex()
{
    static const char digits[] = "0123456789ABCDEF";
    // Zeros fill up the last digit: "101101" becomes "10110100", hence "B4". An empty text stays
    // empty.
    while (m_strWatermark.size() % 4 != 0)
        m_strWatermark.push_back('0');
    std::string hex;
    hex.reserve(m_strWatermark.size() / 4);
    for (std::size_t i = 0; i < m_strWatermark.size(); i += 4) {
        int v = 0;
        for (std::size_t k = i; k < i + 4; ++k)
            v = m_strWatermark[k] == '1' ? 2 * v + 1 : 2 * v;
        hex.push_back(digits[v]);
    }
    m_strWatermark = std::move(hex);
}

void CInvSSPayload::HexToBytes()
{
    // Letters count as code - 55 whatever their case: the digest is lower
    // case, so its letters come out 32 too high. Marks depend on this.
    std::string bytes;
    for (std::size_t i = 0; i < m_strPayload.size(); i += 2) {
        unsigned b = 0;
        // With an odd count the last character makes a byte alone, unshifted.
        for (std::size_t k = i; k < i + 2 && k < m_strPayload.size(); ++k) {
            const unsigned char c = static_cast<unsigned char>(m_strPayload[k]);
            const unsigned v = (c >= '0' && c <= '9') ? c - 48u : c - 55u;
            // "1f" gives 16 * 1 + 47 = 63, where "1F" would give 31; "af" gives 16 * 42 + 47 =
            // 719, which wraps to 207.
            b = (16 * b + v) % 256;
        }
        bytes.push_back(static_cast<char>(b));
    }
    m_strPayload = std::move(bytes);
}

// Each character yields four bits, high bit first, whatever it is, so the length never depends on
// the content: "1F" gives "00011111", "1f" gives "00010000".
void CInvSSPayload::HexToBits()
{
    // Only upper-case letters are read as 10..15; the cipher text's lower-case
    // ones become "0000". Marks depend on this too.
    std::string bits;
    bits.reserve(m_strPayload.size() * 4);
    for (const char ch : m_strPayload) {
        int v = 0;
        if (ch >= '0' && ch <= '9')
            v = ch - '0';
        else if (ch >= 'A' && ch <= 'F')
            v = ch - 'A' + 10;
        for (int bit = 3; bit >= 0; --bit)
            bits.push_back((v >> bit) & 1 ? '1' : '0');
    }
    m_strPayload = std::move(bits);
}

PayloadStatus CInvSSPayload::Generate()
{
    CMD5Capi crypto;
    BitsToHex();
    std::string digest;
    if (!crypto.DigestMD5(m_strWatermark, &digest))
        return PayloadStatus::Digest;
    m_strPayload = digest;
    // The cipher runs over the 16 packed bytes, not the 32 digest characters; its 32 hex
    // characters then make 128 bits.
    HexToBytes();
    std::string cipher;
    if (!crypto.EncryptRC4(m_strPayload, &cipher, m_strKey))
        return PayloadStatus::Encryption;
    m_strPayload = cipher;
    HexToBits();
    return PayloadStatus::Ok;
}

std::string InvSSBuildPayload(const RasterImage& watermark, std::string key, PayloadStatus* status)
{
    CInvSSPayload payload(std::move(key));
    PayloadStatus outcome = PayloadStatus::Ok;
    if (!payload.ReadWatermarkBits(watermark))
        outcome = PayloadStatus::NotBinary;
    else
        outcome = payload.Generate();
    if (status)
        *status = outcome;
    // After a failure the payload string may hold an intermediate step, so the fixed error text is
    // returned instead.
    if (outcome != PayloadStatus::Ok)
        return kPayloadError;
    return payload.GetPayload();
}

}  // namespace imprimo
