// Credentials kept in files of a folder, so that what one process stores is there for the
// next: for passes run in processes of their own, killed or not.
#pragma once

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "connectors/secrets.hpp"
#include "foundation/files.hpp"
#include "qb_test/support.hpp"

namespace connectors_test {

class FileBackend : public connectors::secrets::CredentialBackend {
  public:
    explicit FileBackend(std::filesystem::path folder) : folder_(std::move(folder)) {}
    void write(const std::string& target, const std::string& text) override {
        foundation::files::replace_atomically(path(target), text);
    }
    std::optional<std::string> read(const std::string& target) override {
        if (!std::filesystem::exists(path(target))) {
            return std::nullopt;
        }
        return qb_test::read_file(path(target));
    }
    void delete_(const std::string& target) override { std::filesystem::remove(path(target)); }
    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path path(const std::string& target) const {
        std::string name;
        for (const unsigned char c : target) {
            name += std::isalnum(c) != 0 ? static_cast<char>(c) : '_';
        }
        return folder_ / name;
    }
    std::filesystem::path folder_;
};

}  // namespace connectors_test
