#include "quillbrook_core/pictures.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>

#include "foundation/text.hpp"

namespace quillbrook_core::pictures {

namespace {

// Where the image library looks for its loadable modules (readers of PDF, HEIF, JPEG XL,
// slides and whatever ImageMagick reads), unless the user chose a place: none of them is ever
// used here, where pictures are screenshots, JPEG files of our own and the tray's icon, and
// loading them maps some fifty libraries, about 6 MB resident in every program.
constexpr const char* HOME_WITHOUT_MODULES = "/nonexistent/quillbrook-vips";

double lanczos3(double x) {
    if (x == 0) {
        return 1;
    }
    if (x <= -3 || x >= 3) {
        return 0;
    }
    const double pi_x = M_PI * x;
    return 3 * std::sin(pi_x) * std::sin(pi_x / 3) / (pi_x * pi_x);
}

}  // namespace

// The operation cache would keep recent pictures alive for nothing (a screenshot every 30
// seconds, an icon a minute), and one worker thread keeps a picture's cost on one core.
void start_image_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The library reads its home from VIPSHOME and, when that is unset, writes the one it
        // guesses back there as it starts: setting it first changes the environment no more
        // than the library itself does.
        if (g_getenv("VIPSHOME") == nullptr) {
            g_setenv("VIPSHOME", HOME_WITHOUT_MODULES, FALSE);
        }
        if (VIPS_INIT("quillbrook") != 0) {
            throw std::runtime_error("the image library could not be started");
        }
        vips_cache_set_max(0);
        vips_concurrency_set(1);
    });
}

void image_library_failure(const char* step) {
    char* buffer = vips_error_buffer_copy();
    std::string reason = buffer ? foundation::text::strip(buffer) : std::string();
    g_free(buffer);
    throw std::runtime_error(std::string(step) + (reason.empty() ? "" : ": " + reason));
}

std::vector<Taps> lanczos_taps(std::size_t from, std::size_t to, int bits) {
    if (from == 0 || to == 0) {
        throw std::invalid_argument("a resampling needs positive sizes");
    }
    const double scale = static_cast<double>(from) / static_cast<double>(to);
    const double stretch = std::max(scale, 1.0);
    const double support = 3 * stretch;
    const std::int64_t one = std::int64_t{1} << bits;
    std::vector<Taps> out(to);
    for (std::size_t i = 0; i < to; ++i) {
        const double centre = (static_cast<double>(i) + 0.5) * scale;
        const auto first =
            static_cast<std::size_t>(std::max(0.0, std::floor(centre - support + 0.5)));
        const auto last =
            std::min(from, static_cast<std::size_t>(std::floor(centre + support + 0.5)));
        std::vector<double> raw;
        double total = 0;
        for (std::size_t k = first; k < std::max(last, first + 1); ++k) {
            raw.push_back(lanczos3((static_cast<double>(k) + 0.5 - centre) / stretch));
            total += raw.back();
        }
        Taps& taps = out[i];
        taps.first = first;
        std::int64_t sum = 0;
        for (const double weight : raw) {
            taps.weights.push_back(std::llround(weight / total * static_cast<double>(one)));
            sum += taps.weights.back();
        }
        // Rounding leaves the sum a little off: the largest weight takes the difference.
        *std::max_element(taps.weights.begin(), taps.weights.end()) += one - sum;
    }
    return out;
}

}  // namespace quillbrook_core::pictures
