/*
 * Pins the MD5 and RC4 results of CMD5Capi to known hexadecimal text. Both calls take the input as
 * a std::string, write lower-case hex through a pointer and return a success flag that is asserted
 * before the output is read. One object serves all rows of a table, so a result must not depend on
 * the call before it.
 */
#include "md5capi.h"

#include <gtest/gtest.h>

using namespace imprimo;

TEST(DigestMD5, Rfc1321Suite)
{
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
            "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
            "57edf4a22be3c955ac49da2e2107b67a"},
    };
    CMD5Capi md5;
    for (const auto& c : cases) {
        // Filled beforehand, so that a call which appended to the output or left it alone would
        // fail the comparison.
        std::string out = "previous";
        ASSERT_TRUE(md5.DigestMD5(c.text, &out)) << c.text;
        EXPECT_EQ(out, c.digest) << c.text;
    }
}

TEST(DigestMD5, CountsEveryByteIncludingNul)
{
    CMD5Capi md5;
    std::string out;
    // The explicit length keeps the NUL and the b; built from the bare literal, the string would
    // end after the a.
    ASSERT_TRUE(md5.DigestMD5(std::string("a\0b", 3), &out));
    EXPECT_EQ(out, "70350f6027bce3713f6b76473084309b");
}

// Expected values: RC4 keyed with the 16-byte MD5 digest of the key text,
// key stream from its first byte.
TEST(EncryptRC4, KnownAnswers)
{
    const struct {
        std::string plaintext;
        std::string key;
        const char* cipher;
    } cases[] = {
        {std::string(16, '\0'), "Secret", "0cd201072129d4fa1ddb314dabcbd496"},
        {"Plaintext", "Key123", "5e5d295546268c0dbd"},
        {std::string("a\0b", 3), "abcdef", "8a0d80"},
        {std::string(4, '\0'), std::string(56, 'K'), "57b9e456"},
        {"", "abcdef", ""},
    };
    CMD5Capi rc4;
    for (const auto& c : cases) {
        std::string out = "previous";
        ASSERT_TRUE(rc4.EncryptRC4(c.plaintext, &out, c.key)) << c.key;
        EXPECT_EQ(out, c.cipher) << c.key;
    }
}

TEST(EncryptRC4, DeterministicAndKeySensitive)
{
    CMD5Capi rc4;
    const std::string plaintext = "0123456789abcdef";
    std::string a, b, c;
    ASSERT_TRUE(rc4.EncryptRC4(plaintext, &a, "Secret"));
    ASSERT_TRUE(rc4.EncryptRC4(plaintext, &b, "Secret"));
    ASSERT_TRUE(rc4.EncryptRC4(plaintext, &c, "secret"));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // Two hex digits for each of the 16 plaintext bytes, with no padding added.
    EXPECT_EQ(a.size(), 32u);
}
