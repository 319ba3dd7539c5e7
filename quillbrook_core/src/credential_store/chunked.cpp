// Texts of any length under one target: whole, or a head naming numbered parts of one
// generation. No lock: the order of writes keeps readers from joining two saves.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/clock.hpp"
#include "foundation/crypto.hpp"
#include "foundation/errors.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/credential_store.hpp"

namespace quillbrook_core::credential_store {
namespace {

constexpr double kRetryDelaySeconds = 0.05;
constexpr int kLoadAttempts = 3;
constexpr int kGenerationDraws = 64;

std::mutex g_generation_mutex;
std::function<std::string()> g_generation_source;

// The backend of one call, kept alive for the call.
class Backend {
  public:
    explicit Backend(CredentialBackend* given) {
        if (given == nullptr) {
            held_ = BACKEND();
            if (!held_) {
                throw std::logic_error("no credential backend is in place");
            }
            given = held_.get();
        }
        backend_ = given;
    }
    CredentialBackend* operator->() const { return backend_; }
    CredentialBackend* get() const { return backend_; }

  private:
    std::shared_ptr<CredentialBackend> held_;
    CredentialBackend* backend_ = nullptr;
};

// A count of ASCII digits without a leading zero; nullopt for anything else.
std::optional<std::int64_t> canonical_index(std::string_view digits) {
    if (digits.empty() || digits.size() > 18 || digits[0] == '0') {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

bool is_ascii_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_generation(std::string_view s) {
    return s.size() == 6 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The count of a head: Python's int() of the text; a number too large for 64 bits counts as
// the largest (or smallest) one rather than as no number.
std::optional<std::int64_t> parse_count(std::string_view text) {
    if (auto n = foundation::parse_int(text)) {
        return n;
    }
    std::string digits = foundation::text::strip(text);
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.erase(0, 1);
    }
    if (!foundation::text::isdecimal(digits)) {
        return std::nullopt;
    }
    return negative ? std::numeric_limits<std::int64_t>::min()
                    : std::numeric_limits<std::int64_t>::max();
}

// The names of the parts a head names, in index order. A damaged head (more than MAX_PARTS)
// is not counted up to its number: only the parts the listing shows are named, none without a
// listing. Throws OSError when the listing fails.
std::vector<std::string> named_parts(CredentialBackend& backend, const std::string& target,
                                     const PartsHead& head) {
    std::vector<std::string> names;
    if (head.count <= 0) {
        return names;
    }
    if (head.count <= MAX_PARTS) {
        for (std::int64_t k = 1; k <= head.count; ++k) {
            names.push_back(_part_name(target, head.generation, k));
        }
        return names;
    }
    const auto listing = backend.list(target + "/");
    if (!listing) {
        return names;
    }
    std::string stem = target + "/";
    if (head.generation && !head.generation->empty()) {
        stem += *head.generation + "/";
    }
    std::vector<std::pair<std::int64_t, std::string>> found;
    for (const auto& [name, written] : *listing) {
        (void)written;
        if (name.compare(0, stem.size(), stem) != 0) {
            continue;
        }
        if (auto k = canonical_index(std::string_view(name).substr(stem.size()));
            k && *k <= head.count) {
            found.emplace_back(*k, name);
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : found) {
        names.push_back(std::move(entry.second));
    }
    return names;
}

std::string draw_one() {
    std::function<std::string()> source;
    {
        std::lock_guard lock(g_generation_mutex);
        source = g_generation_source;
    }
    return source ? source() : foundation::crypto::random_hex(6);
}

// A fresh generation that differs from the one the current head names, so that clearing the
// old parts after the switch cannot remove the new ones.
std::string new_generation(const std::optional<std::string>& current) {
    for (int i = 0; i < kGenerationDraws; ++i) {
        std::string generation = draw_one();
        if (!current || generation != *current) {
            return generation;
        }
    }
    throw std::runtime_error("the random source keeps giving the same generation");
}

// The generation of a name of the shape target/xxxxxx/n, or nullopt.
std::optional<std::string> swept_generation(const std::string& target, const std::string& name) {
    if (name.size() < target.size() + 9 || name.compare(0, target.size(), target) != 0 ||
        name[target.size()] != '/' || name[target.size() + 7] != '/') {
        return std::nullopt;
    }
    const std::string_view rest = std::string_view(name).substr(target.size() + 1);
    if (!is_generation(rest.substr(0, 6)) || !is_ascii_digits(rest.substr(7))) {
        return std::nullopt;
    }
    return std::string(rest.substr(0, 6));
}

bool same(const std::optional<std::string>& a, const std::string& b) {
    return a && *a == b;
}

}  // namespace

PartsHead _parts(const std::optional<std::string>& head) {
    if (!head || head->empty() || head->compare(0, _PARTS.size(), _PARTS) != 0) {
        return {};
    }
    const std::string_view rest = std::string_view(*head).substr(_PARTS.size());
    const std::size_t at = rest.find('@');
    PartsHead result;
    if (at != std::string_view::npos && at + 1 < rest.size()) {
        result.generation = std::string(rest.substr(at + 1));
    }
    const auto count = parse_count(rest.substr(0, at));
    if (!count) {
        return {};
    }
    result.count = *count;
    return result;
}

std::string _part_name(const std::string& target, const std::optional<std::string>& generation,
                       std::int64_t index) {
    if (generation && !generation->empty()) {
        return target + "/" + *generation + "/" + std::to_string(index);
    }
    return target + "/" + std::to_string(index);
}

void save_text(const std::string& target, const std::string& text, CredentialBackend* given) {
    Backend backend(given);
    if (!foundation::text::is_valid_utf8(text)) {
        throw foundation::ValueError("the text to store is not valid UTF-8");
    }
    const std::u32string chars = foundation::text::decode_utf8(text);
    const bool whole = chars.size() <= CHUNK && text.compare(0, _PARTS.size(), _PARTS) != 0;
    const auto pieces = static_cast<std::int64_t>((chars.size() + CHUNK - 1) / CHUNK);
    if (!whole && pieces > MAX_PARTS) {
        throw foundation::ValueError("the text to store is longer than " +
                                     std::to_string(MAX_PARTS * CHUNK) + " characters");
    }

    const PartsHead old = _parts(backend->read(target));
    sweep(target, old.generation, backend.get());

    if (whole) {
        backend->write(target, text);
    } else {
        const std::string generation = new_generation(old.generation);
        std::vector<std::string> written;
        try {
            for (std::int64_t k = 1; k <= pieces; ++k) {
                const std::string name = target + "/" + generation + "/" + std::to_string(k);
                const auto start = static_cast<std::size_t>(k - 1) * CHUNK;
                backend->write(name, foundation::text::encode_utf8(
                                         std::u32string_view(chars).substr(start, CHUNK)));
                written.push_back(name);
            }
            backend->write(target, std::string(_PARTS) + std::to_string(pieces) + "@" + generation);
        } catch (const OSError&) {
            for (const auto& name : written) {
                try {
                    backend->delete_(name);
                } catch (const OSError&) {
                    // Left for a later sweep.
                }
            }
            throw;
        }
    }

    std::vector<std::string> old_parts;
    try {
        old_parts = named_parts(*backend.get(), target, old);
    } catch (const OSError&) {
        // Only a damaged head needs the listing; its parts are left for a later sweep.
    }
    for (const auto& name : old_parts) {
        try {
            backend->delete_(name);
        } catch (const OSError&) {
            // Left behind; a later save's sweep removes parts of other generations.
        }
    }
}

std::optional<std::string> load_text(const std::string& target, CredentialBackend* given) {
    Backend backend(given);
    for (int attempt = 0; attempt < kLoadAttempts; ++attempt) {
        std::optional<std::string> entry = backend->read(target);
        const PartsHead head = _parts(entry);
        if (head.count == 0) {
            return entry;
        }
        if (head.count > MAX_PARTS) {
            return std::nullopt;  // no save of ours names that many parts
        }
        std::string joined;
        bool missing = false;
        for (std::int64_t k = 1; k <= head.count; ++k) {
            auto part = backend->read(_part_name(target, head.generation, k));
            if (!part) {
                missing = true;
            } else if (!missing) {
                joined += *part;
            }
        }
        if (!missing) {
            return joined;
        }
        foundation::clock::sleep(kRetryDelaySeconds);
    }
    return std::nullopt;
}

void delete_text(const std::string& target, CredentialBackend* given) {
    Backend backend(given);
    const PartsHead head = _parts(backend->read(target));
    for (const auto& name : named_parts(*backend.get(), target, head)) {
        backend->delete_(name);
    }
    backend->delete_(target);
}

int sweep(const std::string& target, const std::optional<std::string>& keep,
          CredentialBackend* given) {
    Backend backend(given);
    std::optional<Listing> listing;
    PartsHead head;
    try {
        listing = backend->list(target + "/");
        if (!listing) {
            return 0;
        }
        head = _parts(backend->read(target));
    } catch (const OSError&) {
        return 0;
    }
    const double now = foundation::clock::time();
    int removed = 0;
    for (const auto& [name, written] : *listing) {
        const auto generation = swept_generation(target, name);
        if (!generation || same(keep, *generation) || same(head.generation, *generation)) {
            continue;
        }
        if (now - written > STALE_SECONDS) {
            try {
                backend->delete_(name);
                ++removed;
            } catch (const OSError&) {
                // Not counted; tried again by a later sweep.
            }
        }
    }
    return removed;
}

std::function<std::string()> _set_generation_source(std::function<std::string()> source) {
    std::lock_guard lock(g_generation_mutex);
    return std::exchange(g_generation_source, std::move(source));
}

}  // namespace quillbrook_core::credential_store
