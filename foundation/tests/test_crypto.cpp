// Digests, HMAC and CRC-32 against published vectors; randomness by its form.
#include "foundation/crypto.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "foundation/encoding.hpp"

namespace {

using namespace std::string_literals;
namespace crypto = foundation::crypto;
namespace encoding = foundation::encoding;

const std::string TWO_BLOCKS = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// An embedded NUL catches any C-string handling on the way to OpenSSL.
const std::string WITH_NUL = "a\0b"s;

struct DigestCase {
    std::string input;
    std::string sha1;
    std::string sha256;
};

// FIPS 180 examples, plus a NUL case computed with the openssl command line.
const DigestCase DIGEST_CASES[] = {
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {TWO_BLOCKS, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {WITH_NUL, "4a3dec2d1f8245280855c42db0ee4239f917fdb8",
     "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
};

TEST(Digest, ShaMatchesPublishedVectors) {
    for (const auto& c : DIGEST_CASES) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(crypto::sha1_hex(c.input), c.sha1);
        EXPECT_EQ(crypto::sha256_hex(c.input), c.sha256);
        EXPECT_EQ(encoding::hex_encode(crypto::sha1_bytes(c.input)), c.sha1);
        EXPECT_EQ(encoding::hex_encode(crypto::sha256_bytes(c.input)), c.sha256);
    }
}

TEST(Digest, Md5MatchesRfc1321Suite) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {WITH_NUL, "70350f6027bce3713f6b76473084309b"},
    };
    for (const auto& [input, hex] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(crypto::md5_hex(input), hex);
        EXPECT_EQ(encoding::hex_encode(crypto::md5_bytes(input)), hex);
    }
}

TEST(Hmac, Sha256MatchesRfc4231AndPython) {
    struct Case {
        std::string key;
        std::string message;
        std::string hex;
    };
    const Case cases[] = {
        // RFC 4231 test cases 1 and 2.
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        // From Python's hmac: an empty key and message, and a key longer than a block (hashed
        // first).
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
        {std::string(100, 'k'), "msg",
         "bd56a1782c2830e8abc6ed866a57a1230661e650b84c62f7ee3accc5fa5af491"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " / " + c.message);
        EXPECT_EQ(crypto::hmac_sha256_hex(c.key, c.message), c.hex);
        EXPECT_EQ(encoding::hex_encode(crypto::hmac_sha256_bytes(c.key, c.message)), c.hex);
    }
}

TEST(Hmac, KeyAndMessageAreNotInterchangeable) {
    EXPECT_NE(crypto::hmac_sha256_hex("Jefe", "data"), crypto::hmac_sha256_hex("data", "Jefe"));
}

TEST(Pkce, S256ChallengeOfRfc7636AppendixB) {
    // Expected value computed with: openssl dgst -sha256 -binary | base64 | tr '+/' '-_'.
    const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    EXPECT_EQ(encoding::base64url_encode(crypto::sha256_bytes(verifier), false),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Crc32, CheckValueAndContinuation) {
    EXPECT_EQ(crypto::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(crypto::crc32(""), 0u);
    EXPECT_EQ(crypto::crc32(WITH_NUL), 0x15E87871u);  // zlib.crc32(b"a\0b")
    // Feeding the CRC so far continues it, as zlib.crc32(data, value) does.
    EXPECT_EQ(crypto::crc32("6789", crypto::crc32("12345")), 0xCBF43926u);
}

bool all_lower_hex(std::string_view s) {
    return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST(Random, BytesHaveTheAskedLengthAndDiffer) {
    EXPECT_EQ(crypto::random_bytes(0), "");
    EXPECT_EQ(crypto::random_bytes(1).size(), 1u);
    EXPECT_EQ(crypto::random_bytes(1000).size(), 1000u);
    EXPECT_NE(crypto::random_bytes(32), crypto::random_bytes(32));
}

TEST(Random, HexHasTheAskedDigits) {
    for (const std::size_t n : {0u, 1u, 7u, 32u, 33u}) {
        SCOPED_TRACE(n);
        const std::string hex = crypto::random_hex(n);
        EXPECT_EQ(hex.size(), n);
        EXPECT_TRUE(all_lower_hex(hex)) << hex;
    }
    EXPECT_NE(crypto::random_hex(32), crypto::random_hex(32));
}

TEST(Random, Uuid4HasVersionAndVariantBits) {
    std::set<std::string> seen;
    // Many draws, so that an unset variant or version bit would show.
    for (int i = 0; i < 64; ++i) {
        const std::string hex = crypto::uuid4_hex();
        SCOPED_TRACE(hex);
        ASSERT_EQ(hex.size(), 32u);
        EXPECT_TRUE(all_lower_hex(hex));
        EXPECT_EQ(hex[12], '4');
        EXPECT_NE(std::string_view("89ab").find(hex[16]), std::string_view::npos);
        seen.insert(hex);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Random, TokenUrlsafeIsUnpaddedBase64urlOfTheBytes) {
    // secrets.token_urlsafe(32) is 43 characters; 0 bytes give an empty token.
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {32, 43}};
    for (const auto& [nbytes, length] : cases) {
        SCOPED_TRACE(nbytes);
        const std::string token = crypto::token_urlsafe(nbytes);
        EXPECT_EQ(token.size(), length);
        EXPECT_EQ(token.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << token;
        EXPECT_EQ(encoding::base64url_decode(token).value().size(), nbytes);
    }
    EXPECT_EQ(crypto::token_urlsafe().size(), 43u);
    EXPECT_NE(crypto::token_urlsafe(), crypto::token_urlsafe());
}

TEST(ConstantTimeEquals, ComparesWholeContent) {
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"secret", "secret", true},
        {"secret", "secreT", false},
        {"Secret", "secret", false},
        {"secret", "secret2", false},  // a prefix is not equal
        {"", "x", false},
        {"a\0b"s, "a\0c"s, false},  // bytes after a NUL count
        {"a\0b"s, "a\0b"s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(crypto::constant_time_equals(c.a, c.b), c.equal);
    }
}

}  // namespace
