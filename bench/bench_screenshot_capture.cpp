// One screenshot's work on the sampling thread, step by step and whole: shrinking a 1920 by
// 1080 (and a 3840 by 2160) grab to fit 1600 pixels, encoding the shrunk picture as JPEG,
// hashing it, and one capture end to end on the scripted desktop (shrink, encode, write the
// file, hash, add the record). The pictures look like a screen: bars, lines of small glyphs
// and a photo-like patch, so that the encoder meets what it meets in use.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/time.hpp"
#include "platform/desktop.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/screenshot_capture.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "screenshot_capture/internal.hpp"

namespace {

namespace pd = platform::desktop;
namespace sc = quillbrook_core::screenshot_capture;
namespace sm = quillbrook_core::screenshot_memory;

void prepare() {
    static const bool done = [] {
        bench::make_profile();
        quillbrook_core::init();
        return true;
    }();
    (void)done;
}

pd::Image screen(int width, int height) {
    pd::Image image;
    image.width = width;
    image.height = height;
    image.rgb.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 255);
    const auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        const std::size_t at =
            (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 3;
        image.rgb[at] = r;
        image.rgb[at + 1] = g;
        image.rgb[at + 2] = b;
    };
    std::uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (y < 40) {
                put(x, y, 30, 60, 110);
            } else if (x < width / 8) {
                put(x, y, 235, 236, 240);
            }
        }
    }
    for (int line = 60; line + 14 < height; line += 22) {
        int x = width / 8 + 20;
        while (x < width - 40) {
            const int word = 3 + static_cast<int>(next() % 9);
            for (int c = 0; c < word && x < width - 40; ++c, x += 8) {
                const std::uint32_t glyph = next();
                for (int dy = 0; dy < 12; ++dy) {
                    for (int dx = 0; dx < 7; ++dx) {
                        if ((glyph >> ((dy * 7 + dx) % 23)) & 1) {
                            put(x + dx, line + dy, 20, 20, 30);
                        }
                    }
                }
            }
            x += 8;
            if (next() % 11 == 0) {
                break;
            }
        }
    }
    const int left = width / 2, top = height / 3;
    for (int y = top; y < std::min(height, top + std::min(320, height / 3)); ++y) {
        for (int x = left; x < std::min(width, left + std::min(480, width / 3)); ++x) {
            put(x, y, static_cast<std::uint8_t>(x * 3 + next() % 20),
                static_cast<std::uint8_t>(y * 2 + next() % 20),
                static_cast<std::uint8_t>(x + y + next() % 30));
        }
    }
    return image;
}

// One of the kernel's figures of this process's resident memory, in MB: "VmHWM" the peak so
// far, "VmRSS" now.
double resident_mb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
        }
    }
    return 0;
}

void BM_Downscale(benchmark::State& state) {
    prepare();
    const pd::Image grab =
        screen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(sc::_downscale(grab));
    }
}
BENCHMARK(BM_Downscale)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// The scripted desktop of the capture benchmarks: one 1920 by 1080 window in front. Made once,
// so that every run measures captures and not the making of it.
std::shared_ptr<pd::FakeBackend> scripted_desktop() {
    static const std::shared_ptr<pd::FakeBackend> desktop = [] {
        pd::FakeState scripted;
        scripted.foreground = 0x101;
        scripted.windows[0x101].title = "Facade study - Word";
        scripted.windows[0x101].rect = pd::Rect{0, 0, 1920, 1080};
        scripted.image = screen(1920, 1080);
        return std::make_shared<pd::FakeBackend>(std::move(scripted));
    }();
    return desktop;
}

long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The encoding as a capture meets it: the memory of the previous capture handed back, as every
// capture does at its end, then the window grabbed anew and shrunk in the grab's place, so
// that the encoder's memory and the picture are where they are in a capture. Only the
// encoding is timed; "faults" counts the pages the encoder had to take fresh from the system,
// which is what a capture's encoding pays beyond the one below.
void BM_EncodeJpeg(benchmark::State& state) {
    prepare();
    const std::shared_ptr<pd::FakeBackend> desktop = scripted_desktop();
    std::optional<pd::Image> picture;
    std::string jpeg;
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        picture.reset();
        jpeg = std::string();
#ifdef __GLIBC__
        malloc_trim(0);
#endif
        picture = desktop->capture(pd::Rect{0, 0, 1920, 1080});
        *picture = sc::_downscale(*picture);
        const long before = minor_faults();
        state.ResumeTiming();
        jpeg = sc::_encode_jpeg(*picture);
        state.PauseTiming();
        faults += minor_faults() - before;
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(jpeg.size());
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EncodeJpeg)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// One shrunk picture encoded again and again: the encoder alone, with its memory and the
// picture still warm from the round before, which no capture meets. It compares coders (the
// same loop over Pillow's encoder, say), not what a capture costs.
void BM_EncodeJpegAgain(benchmark::State& state) {
    prepare();
    const pd::Image shrunk = sc::_downscale(screen(1920, 1080));
    for (auto _ : state) {
        benchmark::DoNotOptimize(sc::_encode_jpeg(shrunk));
    }
    state.counters["bytes"] = static_cast<double>(sc::_encode_jpeg(shrunk).size());
}
BENCHMARK(BM_EncodeJpegAgain)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_Hash(benchmark::State& state) {
    prepare();
    const pd::Image shrunk = sc::_downscale(screen(1920, 1080));
    for (auto _ : state) {
        benchmark::DoNotOptimize(sc::_compute_hash(shrunk));
    }
}
BENCHMARK(BM_Hash)->Unit(benchmark::kMillisecond);

// One capture of a 1920 by 1080 window as the sampling thread makes it. The peak is the
// process's, so it is only the capture's own when run alone (--benchmark_filter=BM_Capture);
// before_mb is the resident memory before the first capture (the program and the scripted
// screen that the grab is copied from), so the difference is what capturing costs.
void BM_Capture(benchmark::State& state) {
    prepare();
    pd::ScopedBackend scoped(scripted_desktop());
    foundation::LocalDateTime at(2024, 3, 15, 9, 0, 0);
    static const double before = resident_mb("VmRSS");
    for (auto _ : state) {
        sc::_capture(at, "WINWORD.EXE", "Facade study - Word", "event_capture");
        at = at + foundation::Duration::from_seconds(30);
    }
    state.counters["before_mb"] = before;
    state.counters["peak_rss_mb"] = resident_mb("VmHWM");
}
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
