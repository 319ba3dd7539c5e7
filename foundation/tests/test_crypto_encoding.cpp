// base64, hex and URL percent-encoding. Expected URL strings were printed by Python's
// urllib.parse (quote, quote_plus, urlencode, unquote_plus).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/crypto.hpp"
#include "foundation/encoding.hpp"

namespace {

using namespace std::string_literals;
namespace encoding = foundation::encoding;

struct Base64Case {
    std::string bytes;
    std::string standard;
    std::string url;
};

// RFC 4648 section 10, then bytes that use the two characters the alphabets differ in.
const Base64Case BASE64_CASES[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg=="},
    {"fo", "Zm8=", "Zm8="},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg=="},
    {"fooba", "Zm9vYmE=", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/", "-_-_"},
    {"\xfb\xff", "+/8=", "-_8="},
    {"\xff", "/w==", "_w=="},
    {"\0\0\0"s, "AAAA", "AAAA"},
};

TEST(Base64, EncodesVectors) {
    for (const auto& c : BASE64_CASES) {
        SCOPED_TRACE(c.standard);
        EXPECT_EQ(encoding::base64_encode(c.bytes), c.standard);
    }
}

TEST(Base64, RoundTripsAcrossConversionPieces) {
    // Longer than the piece the OpenSSL calls are fed in, and not a multiple of three.
    const std::string bytes = foundation::crypto::random_bytes(3 * 1024 * 1024 + 2);
    const std::string text = encoding::base64_encode(bytes);
    EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(text.find('='), text.size() - 1);
    EXPECT_EQ(encoding::base64url_decode(encoding::base64url_encode(bytes, false)), bytes);
}

TEST(Base64url, EncodesWithOrWithoutPadding) {
    for (const auto& c : BASE64_CASES) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(encoding::base64url_encode(c.bytes), c.url);
        std::string unpadded = c.url;
        std::erase(unpadded, '=');
        EXPECT_EQ(encoding::base64url_encode(c.bytes, false), unpadded);
    }
}

TEST(Base64url, DecodesPaddedAndUnpadded) {
    for (const auto& c : BASE64_CASES) {
        SCOPED_TRACE(c.url);
        std::string unpadded = c.url;
        std::erase(unpadded, '=');
        EXPECT_EQ(encoding::base64url_decode(c.url), c.bytes);
        EXPECT_EQ(encoding::base64url_decode(unpadded), c.bytes);
    }
}

TEST(Base64url, DecodeRefusesBadInput) {
    const std::string bad[] = {
        "Z",       // one character cannot hold a byte
        "Zm9vY",   // nor can one in the last group
        "Zg=",     // partial padding
        "Zg===",   // excess padding
        "Zm8==",   // padding past the group
        "Zg=a",    // padding inside
        "+/8=",    // standard alphabet
        "Zm 9v",   // blank
        "Zm9v\n",  // line break
        "=",
    };
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(encoding::base64url_decode(text), std::nullopt);
    }
}

TEST(Hex, EncodesLowerCase) {
    EXPECT_EQ(encoding::hex_encode(""), "");
    EXPECT_EQ(encoding::hex_encode("\x00\xff\x10\xab"s), "00ff10ab");
}

TEST(UrlEncodeForm, MatchesPythonQuotePlus) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"a b", "a+b"},
        {"a+b", "a%2Bb"},
        {"a&b=c", "a%26b%3Dc"},
        {"~_.-", "~_.-"},
        {"/path/to file", "%2Fpath%2Fto+file"},
        {"é", "%C3%A9"},
        {"日本語", "%E6%97%A5%E6%9C%AC%E8%AA%9E"},
        {"100%", "100%25"},
        {"\0\x7f"s, "%00%7F"},
        {"a\tb\nc", "a%09b%0Ac"},
        {"!*'()", "%21%2A%27%28%29"},
        {"😀", "%F0%9F%98%80"},
        {"Ünïcödé ß", "%C3%9Cn%C3%AFc%C3%B6d%C3%A9+%C3%9F"},
        {"A-Z a-z 0-9", "A-Z+a-z+0-9"},
        {"#?[]@", "%23%3F%5B%5D%40"},
        {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(encoding::url_encode_form(text), expected);
        EXPECT_EQ(encoding::url_decode_form(expected), text);
    }
}

TEST(UrlQuote, MatchesPythonQuoteWithSafeCharacters) {
    struct Case {
        std::string text;
        std::string safe;
        std::string expected;
    };
    const Case cases[] = {
        {"a/b c", "/", "a/b%20c"},
        {"a/b c", "", "a%2Fb%20c"},
        {"a:b@c/d", "/:@", "a:b@c/d"},
        {"é/é", "/é", "%C3%A9/%C3%A9"},  // non-ASCII in safe is ignored
        {"a+b c", "+", "a+b%20c"},
        {"~user/x y.z", "/", "~user/x%20y.z"},
        {"", "/", ""},
        {"a%b", "%", "a%b"},
        {"a b", " ", "a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " safe=" + c.safe);
        EXPECT_EQ(encoding::url_quote(c.text, c.safe), c.expected);
    }
    EXPECT_EQ(encoding::url_quote("/a b/"), "/a%20b/");  // "/" is safe by default
}

TEST(UrlEncodeFormPairs, MatchesPythonUrlencode) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const std::pair<Pairs, std::string> cases[] = {
        {{}, ""},
        {{{"a", "1"}, {"b", "x y"}}, "a=1&b=x+y"},
        {{{"k&", "v="}, {"k&", "é"}, {"", ""}}, "k%26=v%3D&k%26=%C3%A9&="},
        {{{"grant_type", "authorization_code"}, {"redirect_uri", "http://127.0.0.1:8765/cb"}},
         "grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A8765%2Fcb"},
        {{{"", "only value"}}, "=only+value"},
    };
    for (const auto& [pairs, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(encoding::url_encode_form_pairs(pairs), expected);
    }
}

TEST(UrlDecodeForm, MatchesPythonUnquotePlus) {
    const std::string REPLACEMENT = "\xef\xbf\xbd";  // U+FFFD
    const std::pair<std::string, std::string> cases[] = {
        {"a+b", "a b"},
        {"+++", "   "},
        {"%2B", "+"},
        {"%e2%82%ac", "€"},
        {"%E2%82%AC", "€"},
        {"%F0%9F%98%80", "😀"},
        {"100%25", "100%"},
        {"é+x", "é x"},
        // A "%" without two hex digits after it stays as it is.
        {"%", "%"},
        {"%4", "%4"},
        {"a%2", "a%2"},
        {"%zz", "%zz"},
        {"%0g%41", "%0gA"},
        {"%%41", "%A"},
        // Escaped bytes that are not UTF-8 become U+FFFD.
        {"%C3", REPLACEMENT},
        {"%80", REPLACEMENT},
        {"%E2%82é", REPLACEMENT + "é"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(encoding::url_decode_form(text), expected);
    }
}

}  // namespace
