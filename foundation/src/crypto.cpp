// Digests, HMAC, CRC-32 and randomness over OpenSSL 3's EVP interfaces and zlib.
#include "foundation/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

#include "foundation/encoding.hpp"

namespace foundation::crypto {

namespace {

// OpenSSL and zlib want a real pointer even for zero bytes; an empty view may hold nullptr.
const unsigned char* bytes_of(std::string_view s) {
    static const unsigned char none = 0;
    return s.empty() ? &none : reinterpret_cast<const unsigned char*>(s.data());
}

[[noreturn]] void fail(const char* what) {
    // Leave no stale entries behind for an unrelated later OpenSSL call to report.
    ERR_clear_error();
    throw CryptoError(what);
}

std::string digest(const EVP_MD* md, std::string_view data, const char* failure) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (md == nullptr || EVP_Digest(bytes_of(data), data.size(), out, &size, md, nullptr) != 1) {
        fail(failure);
    }
    return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace

std::string sha1_bytes(std::string_view data) {
    return digest(EVP_sha1(), data, "Could not compute a SHA-1 digest.");
}

std::string sha256_bytes(std::string_view data) {
    return digest(EVP_sha256(), data, "Could not compute a SHA-256 digest.");
}

std::string md5_bytes(std::string_view data) {
    return digest(EVP_md5(), data, "Could not compute an MD5 digest.");
}

std::string sha1_hex(std::string_view data) {
    return encoding::hex_encode(sha1_bytes(data));
}

std::string sha256_hex(std::string_view data) {
    return encoding::hex_encode(sha256_bytes(data));
}

std::string md5_hex(std::string_view data) {
    return encoding::hex_encode(md5_bytes(data));
}

std::string hmac_sha256_bytes(std::string_view key, std::string_view message) {
    unsigned char out[EVP_MAX_MD_SIZE];
    std::size_t size = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, bytes_of(key), key.size(),
                  bytes_of(message), message.size(), out, sizeof out, &size) == nullptr) {
        fail("Could not compute an HMAC-SHA256 code.");
    }
    return std::string(reinterpret_cast<const char*>(out), size);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
    return encoding::hex_encode(hmac_sha256_bytes(key, message));
}

std::uint32_t crc32(std::string_view data, std::uint32_t value) {
    return static_cast<std::uint32_t>(crc32_z(value, bytes_of(data), data.size()));
}

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    // RAND_bytes takes an int count: fill large requests in pieces.
    for (std::size_t done = 0; done < n;) {
        const std::size_t piece = std::min<std::size_t>(n - done, INT_MAX);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done),
                       static_cast<int>(piece)) != 1) {
            OPENSSL_cleanse(out.data(), out.size());
            fail("The secure random generator is not available.");
        }
        done += piece;
    }
    return out;
}

std::string random_hex(std::size_t n_digits) {
    std::string hex = encoding::hex_encode(random_bytes((n_digits + 1) / 2));
    hex.resize(n_digits);
    return hex;
}

std::string uuid4_hex() {
    std::string b = random_bytes(16);
    // RFC 4122: version 4 in the high nibble of byte 6, variant 10xx in byte 8.
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
    return encoding::hex_encode(b);
}

std::string token_urlsafe(std::size_t nbytes) {
    return encoding::base64url_encode(random_bytes(nbytes), false);
}

bool constant_time_equals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(bytes_of(a), bytes_of(b), a.size()) == 0;
}

void release_thread_state() {
    OPENSSL_thread_stop();
}

}  // namespace foundation::crypto
