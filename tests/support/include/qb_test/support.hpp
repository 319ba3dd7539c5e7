// Shared test fixtures: the per-process temporary root and a fake clock.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/clock.hpp"

namespace qb_test {

// The fresh folder this test process runs in; APPDATA, LOCALAPPDATA and HOME point below it.
const std::filesystem::path& temp_root();

// A new empty folder below the temporary root, unique within this process.
std::filesystem::path make_temp_dir(const std::string& name = "dir");

// Writes bytes to a file, creating its folder; reads a whole file back.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// Installs a fake clock for the life of the object and puts the system clock back after.
class FakeClockScope {
  public:
    explicit FakeClockScope(double wall_seconds = 1'710'500'000.0);
    ~FakeClockScope();
    FakeClockScope(const FakeClockScope&) = delete;
    FakeClockScope& operator=(const FakeClockScope&) = delete;

    foundation::clock::FakeClock& clock() { return *clock_; }
    void advance(double seconds) { clock_->advance(seconds); }

  private:
    std::shared_ptr<foundation::clock::FakeClock> clock_;
    std::shared_ptr<foundation::clock::Source> previous_;
};

}  // namespace qb_test
