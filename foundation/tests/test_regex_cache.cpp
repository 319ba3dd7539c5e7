// The process-wide pattern cache and use of one Regex from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/regex.hpp"

namespace {

using foundation::cached_regex;
using foundation::Regex;
using foundation::RegexOptions;

TEST(RegexCache, SamePatternAndOptionsShareOneCompiledPattern) {
    const Regex first = cached_regex("cache-(\\w+)");
    const Regex again = cached_regex("cache-(\\w+)");
    EXPECT_EQ(&first.pattern(), &again.pattern());
    // Options are part of the key: a caseless pattern is a different one.
    const Regex caseless = cached_regex("cache-(\\w+)", {.caseless = true});
    EXPECT_NE(&first.pattern(), &caseless.pattern());
    EXPECT_FALSE(first.found_in("CACHE-x"));
    EXPECT_TRUE(caseless.found_in("CACHE-x"));
}

TEST(RegexCache, IsBoundedDropsTheLeastRecentlyUsedAndHeldCopiesStayValid) {
    const Regex old = cached_regex("evict-old");
    const Regex kept = cached_regex("evict-kept");
    for (std::size_t i = 0; i < foundation::REGEX_CACHE_SIZE; ++i) {
        (void)cached_regex("evict-filler-" + std::to_string(i));
        if (i % 64 == 0) {
            (void)cached_regex("evict-kept");  // stays recently used
        }
    }
    EXPECT_EQ(&cached_regex("evict-kept").pattern(), &kept.pattern());
    const Regex recompiled = cached_regex("evict-old");
    EXPECT_NE(&recompiled.pattern(), &old.pattern());
    // The evicted pattern is still alive in the copy held here.
    EXPECT_TRUE(old.fullmatch("evict-old").has_value());
    EXPECT_TRUE(recompiled.fullmatch("evict-old").has_value());
}

TEST(RegexThreads, CompilingAndMatchingFromManyThreadsAgree) {
    // Several threads compile the same patterns through the cache, and share one Regex, while
    // anchored variants are compiled lazily on first use.
    const Regex shared("(?P<word>\\w+)");
    const std::string text = "Grüße aus Köln, 東京 und Москва";
    const std::vector<std::string> words = {"Grüße", "aus", "Köln", "東京", "und", "Москва"};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                const int n = (round + t) % 16;
                const std::string pattern = "thread-(\\d+)-" + std::to_string(n);
                const Regex re = cached_regex(pattern, {.caseless = (round % 2 == 0)});
                const std::string subject =
                    "THREAD-" + std::to_string(round) + "-" + std::to_string(n);
                const auto m = re.fullmatch(subject);
                const bool ok =
                    (round % 2 == 0) ? (m && m->str(1) == std::to_string(round)) : !m.has_value();
                const auto first = shared.match(text);
                if (!ok || shared.findall_strings(text) != words || !first ||
                    first->str("word") != "Grüße") {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

TEST(RegexThreads, EachThreadHasItsOwnMatchLimitContext) {
    // A thread that hits the limit does not disturb one that matches normally.
    std::atomic<int> limit_errors{0};
    std::atomic<int> wrong{0};
    std::thread heavy([&] {
        const Regex nested("(a+)+$");
        for (int i = 0; i < 3; ++i) {
            try {
                (void)nested.search(std::string(40, 'a') + "!");
            } catch (const foundation::RegexError&) {
                ++limit_errors;
            }
        }
    });
    std::thread light([&] {
        const Regex digits("\\d+");
        for (int i = 0; i < 500; ++i) {
            if (digits.findall_strings("a1 b22 c333").size() != 3) {
                ++wrong;
            }
        }
    });
    heavy.join();
    light.join();
    EXPECT_EQ(limit_errors.load(), 3);
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
