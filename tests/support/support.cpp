#include "qb_test/support.hpp"

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qb_test {
namespace {
std::filesystem::path g_root;
std::atomic<int> g_counter{0};
}  // namespace

void set_temp_root(const std::filesystem::path& root) {
    g_root = root;
}

const std::filesystem::path& temp_root() {
    if (g_root.empty()) {
        throw std::logic_error("the test main has not set up the temporary root");
    }
    return g_root;
}

std::filesystem::path make_temp_dir(const std::string& name) {
    auto dir = temp_root() / "t" / (name + "-" + std::to_string(++g_counter));
    std::filesystem::create_directories(dir);
    return dir;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

FakeClockScope::FakeClockScope(double wall_seconds)
    : clock_(std::make_shared<foundation::clock::FakeClock>(wall_seconds)),
      previous_(foundation::clock::current_source()) {
    foundation::clock::set_source(clock_);
}

FakeClockScope::~FakeClockScope() {
    foundation::clock::set_source(previous_);
}

}  // namespace qb_test
