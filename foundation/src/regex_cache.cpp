// The process-wide cache of compiled patterns, least recently used first out.
#include <list>
#include <mutex>
#include <unordered_map>

#include "foundation/regex.hpp"

namespace foundation {

namespace {

std::string cache_key(std::string_view pattern, const RegexOptions& options) {
    const unsigned bits = (options.caseless ? 1U : 0U) | (options.multiline ? 2U : 0U) |
                          (options.dotall ? 4U : 0U) | (options.verbose ? 8U : 0U) |
                          (options.dollar_end_only ? 16U : 0U) | (options.full_match ? 32U : 0U);
    std::string key(1, static_cast<char>(bits));
    key.append(pattern);
    return key;
}

class RegexCache {
  public:
    std::optional<Regex> find(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto found = index_.find(key);
        if (found == index_.end()) {
            return std::nullopt;
        }
        order_.splice(order_.begin(), order_, found->second);
        return found->second->second;
    }

    // Keeps the first entry when another thread inserted the same key meanwhile.
    Regex insert(const std::string& key, Regex regex) {
        std::lock_guard lock(mutex_);
        auto found = index_.find(key);
        if (found != index_.end()) {
            order_.splice(order_.begin(), order_, found->second);
            return found->second->second;
        }
        order_.emplace_front(key, std::move(regex));
        index_.emplace(key, order_.begin());
        if (order_.size() > REGEX_CACHE_SIZE) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        return order_.front().second;
    }

  private:
    using Entry = std::pair<std::string, Regex>;
    std::mutex mutex_;
    std::list<Entry> order_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

RegexCache& cache() {
    static RegexCache instance;
    return instance;
}

}  // namespace

Regex cached_regex(std::string_view pattern, RegexOptions options) {
    const std::string key = cache_key(pattern, options);
    if (auto found = cache().find(key)) {
        return *found;
    }
    // Compiled outside the lock, so a slow pattern does not hold up the other threads.
    return cache().insert(key, Regex(pattern, options));
}

}  // namespace foundation
