/*
 * Checks the payload built from a binary watermark image and a key, first step by step and then as
 * a whole. The steps of CInvSSPayload rewrite its strings in place: BitsToHex works on the
 * watermark, HexToBytes and HexToBits on the payload, so a test sets the string, runs one step and
 * reads it back. InvSSBuildPayload goes from an image to 128 binary digits and reports through a
 * PayloadStatus; an image deeper than 1 bit gives kPayloadError instead.
 */
#include "payload.h"

#include "testimages.h"

#include <gtest/gtest.h>

#include <functional>

using namespace imprimo;

namespace {

// A 1-bit image: pixel (x, y) takes table entry on(x, y).
RasterImage Binary(int w, int h, const std::function<bool(int, int)>& on,
    QVector<QRgb> table = {qRgb(0, 0, 0), qRgb(255, 255, 255)})
{
    // In an indexed image setPixel takes a table index, not a colour; the reduction to 1 bit is
    // left to FromQImage.
    QImage image(w, h, QImage::Format_Indexed8);
    image.setColorTable(table);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, on(x, y) ? 1 : 0);
    return RasterImage::FromQImage(image, 1);
}

// Pixel (0, 0) gives false, so a checker starts with table entry 0, which is black in the default
// table.
bool Checker(int x, int y)
{
    return (x + y) % 2 != 0;
}

}  // namespace

// Zeros are appended until the length is a multiple of four: "11111" becomes 1111 1000, hence F8,
// and a lone "1" becomes 1000, hence 8.
TEST(CInvSSPayload, BitsToHexPadsAndReadsMostSignificantFirst)
{
    const struct {
        const char* bits;
        const char* hex;
    } cases[] = {
        {"", ""},
        {"1", "8"},
        {"0001", "1"},
        {"1010", "A"},
        {"11111", "F8"},
        {"0101010101010101010101010", "5555550"},  // 25 bits: three zeros appended
    };
    for (const auto& c : cases) {
        CInvSSPayload payload("abcdef");
        payload.SetWatermark(c.bits);
        payload.BitsToHex();
        EXPECT_EQ(payload.Watermark(), c.hex) << c.bits;
    }
}

// A lower-case a has code 97 and so counts as 42, not 10. The pair is high * 16 + low, cut to one
// byte: "3a" is 48 + 42 = 0x5A, and "ff" is 47 * 16 + 47 = 0x31F, of which 0x1F stays.
TEST(CInvSSPayload, HexToBytesReadsLettersAsCodeMinus55)
{
    const struct {
        const char* hex;
        std::string bytes;
    } cases[] = {
        {"3a", "\x5A"},
        {"a3", "\xA3"},
        {"ff", "\x1F"},
        {"0a", "\x2A"},
        {"09", "\x09"},
        {"AF", "\xAF"},
        {"00", std::string(1, '\0')},
        {"0a0009", std::string("\x2A\x00\x09", 3)},
    };
    for (const auto& c : cases) {
        CInvSSPayload payload("abcdef");
        payload.SetPayload(c.hex);
        payload.HexToBytes();
        EXPECT_EQ(payload.GetPayload(), c.bytes) << c.hex;
    }
}

// Digits and upper-case letters give their four bits, while a to f give 0000: "a5" becomes 0000
// 0101, but "AF" becomes 1010 1111.
TEST(CInvSSPayload, HexToBitsWritesLowerCaseLettersAsZero)
{
    const struct {
        const char* hex;
        const char* bits;
    } cases[] = {
        {"9f", "10010000"},
        {"0c", "00000000"},
        {"a5", "00000101"},
        {"AF", "10101111"},
        {"", ""},
    };
    for (const auto& c : cases) {
        CInvSSPayload payload("abcdef");
        payload.SetPayload(c.hex);
        payload.HexToBits();
        EXPECT_EQ(payload.GetPayload(), c.bits) << c.hex;
    }
}

TEST(CInvSSPayload, ReadsNonBlackAsOneRowByRow)
{
    // Index 0 is red here, so "0" stands for the black entry only.
    const RasterImage image = Binary(3, 2, [](int x, int y) { return x == 0 || y == 1; },
        {qRgb(200, 0, 0), qRgb(0, 0, 0)});
    CInvSSPayload payload("abcdef");
    // The top row is black only at x = 0 and gives 011; the bottom row is black throughout and
    // gives 000.
    ASSERT_TRUE(payload.ReadWatermarkBits(image));
    EXPECT_EQ(payload.Watermark(), "011000");
}

// Expected payloads derived independently from the stated steps.
TEST(InvSSBuildPayload, KnownPayloads)
{
    const struct {
        const char* name;
        RasterImage image;
        const char* key;
        const char* payload;
    } cases[] = {
        {"5x5 checker", Binary(5, 5, Checker), "Imprimo!",
            "00000000000000000101001000010000000010000000001000000110001000000000011101000010011100000100"
            "010100000000001000000000010000000110"},
        {"64x64 black", Binary(64, 64, [](int, int) { return false; }), "abcdef",
            "01010110001000110001000010000000000100000000001100000001001100101000010000000000011100000111"
            "011101010101000000101000100100000000"},
        // Same pixel count, same all-"0" bit string: same payload.
        {"32x128 black", Binary(32, 128, [](int, int) { return false; }), "abcdef",
            "01010110001000110001000010000000000100000000001100000001001100101000010000000000011100000111"
            "011101010101000000101000100100000000"},
        // An image that holds nothing: the payload of the key alone.
        {"empty", RasterImage(), "abcdef",
            "00110000001100000100000000000100011000001001100100010100000001010000000001010011000000000000"
            "000000000001000001110111010110010000"},
    };
    for (const auto& c : cases) {
        // Starts at a value other than Ok, so the check below proves that success is written too.
        PayloadStatus status = PayloadStatus::Digest;
        EXPECT_EQ(InvSSBuildPayload(c.image, c.key, &status), c.payload) << c.name;
        EXPECT_EQ(status, PayloadStatus::Ok) << c.name;
    }
}

// Four binary digits could reach 15; the payload stays at 9 or below, which agrees with HexToBits
// writing the letters a to f as 0000.
TEST(InvSSBuildPayload, EveryNibbleIsADecimalDigit)
{
    const RasterImage image = testimages::Palette(37, 23, 1, 7);
    for (const char* key : {"abcdef", "Abcdef", "a much longer key of several words", "\xC3\xA9t\xC3\xA9-key"}) {
        const std::string payload = InvSSBuildPayload(image, key);
        // Asserted first, because the loop below cuts the payload into 32 groups of four.
        ASSERT_EQ(payload.size(), 128u) << key;
        EXPECT_EQ(payload.find_first_not_of("01"), std::string::npos) << key;
        for (std::size_t i = 0; i < payload.size(); i += 4)
            EXPECT_LE(std::stoi(payload.substr(i, 4), nullptr, 2), 9) << key << " at " << i;
        EXPECT_EQ(InvSSBuildPayload(image, key), payload) << key;
    }
    // One changed letter of the key, at its start or at its end, must change the payload.
    EXPECT_NE(InvSSBuildPayload(image, "abcdef"), InvSSBuildPayload(image, "Abcdef"));
    EXPECT_NE(InvSSBuildPayload(image, "abcdef"), InvSSBuildPayload(image, "abcdeg"));
}

TEST(InvSSBuildPayload, RefusesDeeperImages)
{
    const struct {
        const char* name;
        RasterImage image;
    } cases[] = {
        {"4-bit", testimages::Palette(8, 8, 4)},
        {"8-bit", testimages::Palette(8, 8, 8)},
        {"24-bit", testimages::Noise(8, 8)},
        {"32-bit", testimages::Noise(8, 8, 1, true)},
    };
    for (const auto& c : cases) {
        // Starts at Ok, so a refusal that forgot to set the status would be noticed.
        PayloadStatus status = PayloadStatus::Ok;
        EXPECT_EQ(InvSSBuildPayload(c.image, "abcdef", &status), kPayloadError) << c.name;
        EXPECT_EQ(status, PayloadStatus::NotBinary) << c.name;
        EXPECT_STREQ(PayloadStatusMessage(status), "Binary watermark file ERROR") << c.name;
    }
}
