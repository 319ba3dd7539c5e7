#include "quillbrook_core/pictures.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/loadable.hpp"

namespace quillbrook_core::pictures {

namespace {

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

// The folder of the library this code is in: the picture libraries are built beside it.
std::string own_folder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&own_folder), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    const std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

void* picture_library_entry(const char* file_name, const char* entry) {
    static const std::string folder = own_folder();
    return platform::loadable::entry(folder + file_name, entry, "the picture library");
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
