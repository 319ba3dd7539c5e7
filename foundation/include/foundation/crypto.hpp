// Digests, message authentication, checksums and secure randomness. Text goes in as the bytes
// it holds (std::string_view may carry NUL bytes); digests come out as lower-case hex or raw
// bytes in a std::string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace foundation::crypto {

// OpenSSL refused an operation (no random source, a digest that cannot be made). Rare; the
// message is a sentence, never key material.
class CryptoError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// hashlib.sha1(data).hexdigest(), .sha256(...), .md5(...): lower-case hex.
std::string sha1_hex(std::string_view data);
std::string sha256_hex(std::string_view data);
std::string md5_hex(std::string_view data);

// The same digests as raw bytes (20, 32 and 16 bytes), as hashlib's .digest().
std::string sha1_bytes(std::string_view data);
std::string sha256_bytes(std::string_view data);
std::string md5_bytes(std::string_view data);

// hmac.new(key, message, hashlib.sha256): hexdigest() and digest() (32 bytes).
std::string hmac_sha256_hex(std::string_view key, std::string_view message);
std::string hmac_sha256_bytes(std::string_view key, std::string_view message);

// zlib.crc32(data, value): CRC-32 of data, continuing from the CRC of what came before.
std::uint32_t crc32(std::string_view data, std::uint32_t value = 0);

// n bytes from OpenSSL's secure generator; throws CryptoError when it cannot deliver.
std::string random_bytes(std::size_t n);

// n_digits random lower-case hex digits (secrets.token_hex(k) is random_hex(2 * k)).
std::string random_hex(std::size_t n_digits);

// A random UUID as 32 hex digits without dashes (uuid.uuid4().hex).
std::string uuid4_hex();

// secrets.token_urlsafe(nbytes): nbytes random bytes as base64url without padding.
std::string token_urlsafe(std::size_t nbytes = 32);

// hmac.compare_digest(a, b): equality in time that does not depend on where the bytes differ.
// Different lengths compare unequal at once, so a length is not secret.
bool constant_time_equals(std::string_view a, std::string_view b);

// Frees what OpenSSL keeps for the calling thread (its random generators, error queue). A
// long-lived worker calls it before it ends: OpenSSL otherwise frees it only when the thread
// exits, which a detached thread may do after the library has been shut down at process exit.
void release_thread_state();

}  // namespace foundation::crypto
