// The invisible watermark's payload: 128 characters "0"/"1" derived from a
// 1-bit watermark image and a key. Every conversion step below is part of
// the mark's format; a mark verifies only if both sides derive it alike.
#pragma once

#include "rasterimage.h"

#include <string>

namespace imprimo {

// Messages for the caller to show; the builder itself shows nothing.
inline constexpr char kBinaryWatermarkErrorMessage[] = "Binary watermark file ERROR";
inline constexpr char kDigestErrorMessage[] = "Could not generate message digest";
inline constexpr char kEncryptionErrorMessage[] = "Could not perform Encryption";
inline constexpr char kInvalidKeyMessage[] = "Please enter a valid key (6 to 56 characters)";

// What InvSSBuildPayload returns in place of a payload when it fails.
inline constexpr char kPayloadError[] = "Error";

// Key lengths accepted from the user, in bytes, inclusive.
constexpr std::size_t kMinKeyLength = 6;
constexpr std::size_t kMaxKeyLength = 56;
inline bool IsValidKeyLength(std::size_t bytes)
{
    return bytes >= kMinKeyLength && bytes <= kMaxKeyLength;
}

enum class PayloadStatus {
    Ok,
    NotBinary,   // kBinaryWatermarkErrorMessage
    Digest,      // kDigestErrorMessage
    Encryption,  // kEncryptionErrorMessage
};

// The message that goes with a failed build, or nullptr for Ok.
const char* PayloadStatusMessage(PayloadStatus status);

class CInvSSPayload {
public:
    explicit CInvSSPayload(std::string key);
    ~CInvSSPayload();
    CInvSSPayload(const CInvSSPayload&) = delete;
    CInvSSPayload& operator=(const CInvSSPayload&) = delete;

    // False, reading nothing, when the image has more than 1 bit per pixel.
    bool ReadWatermarkBits(const RasterImage& watermark);
    PayloadStatus Generate();
    const std::string& GetPayload() const { return m_strPayload; }

    void BitsToHex();
    void HexToBytes();
    void HexToBits();

    // For tests of the single steps.
    const std::string& Watermark() const { return m_strWatermark; }
    void SetWatermark(std::string text) { m_strWatermark = std::move(text); }
    void SetPayload(std::string text) { m_strPayload = std::move(text); }

private:
    std::string m_strKey;
    std::string m_strWatermark;
    std::string m_strPayload;
};

// The payload, or kPayloadError with *status saying why.
std::string InvSSBuildPayload(const RasterImage& watermark, std::string key,
    PayloadStatus* status = nullptr);

}  // namespace imprimo
