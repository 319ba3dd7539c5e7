// A project list document ("projects.json"), the user's own or the firm's shared one that other
// people's programs write: the store's reads (rows, live and active projects, status), each
// after it has read an ordinary list at the same place, so that the read of a changed file
// that takes over earlier rows is the one exercised; then a save and a merge of imported rows
// into the document as found.
#include "quillbrook_core/project_data/store.hpp"
#include "support.hpp"

namespace {

namespace pd = quillbrook_core::project_data;
using foundation::Json;

// An ordinary list, read before each input.
constexpr std::string_view BEFORE = R"({"format": 1, "list_id": "6f1c2a9e", "projects": [
  {"number": "2107", "name": "Library Extension", "status": "Active", "aliases": ["library"]},
  {"number": "3001", "name": "Harbour Offices", "status": "Active", "client": "Port Authority"},
  {"number": "1999", "name": "Old School Hall", "status": "Inactive"},
  {"number": "0815", "name": "Gone", "status": "Active", "deleted_at": "2024-01-02T10:00:00"}]})";

void read_all(pd::ProjectStore& store) {
    (void)store.load_doc();
    (void)store.load_all();
    (void)store.load();
    (void)store.load_active();
    (void)store.sync_status();
}

void exercise(pd::ProjectStore& store, const std::filesystem::path& document,
              std::string_view bytes) {
    qb_fuzz::write_file(document, BEFORE);
    read_all(store);
    qb_fuzz::write_file(document, bytes);
    read_all(store);
    std::vector<pd::Project> dirty = store.load();
    if (!dirty.empty()) {
        dirty.front().name += " (phase 2)";
    }
    dirty.push_back({.number = "4242", .name = "New Depot"});
    (void)store.save(dirty, std::vector<std::string>{"1999"});
    (void)store.merge_rows(
        {Json{{"number", "2107"}, {"name", "Library Extension"}, {"status", "Active"}},
         Json{{"number", "5005"}, {"name", "Quay Bridge"}, {"status", "Inactive"}}},
        {.missing_to_inactive = true});
}

}  // namespace

void qb_fuzz::prepare() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = qb_fuzz::text_of(data, size);
    const std::filesystem::path local = qb_fuzz::scratch() / "projects.json";
    const std::filesystem::path shared = qb_fuzz::scratch() / "share" / "projects.json";
    const std::filesystem::path mirror = qb_fuzz::scratch() / "mirror.json";
    pd::ProjectStore own(local);
    exercise(own, local, bytes);
    qb_fuzz::remove_all(mirror);
    pd::ProjectStore firm(mirror, shared);
    exercise(firm, shared, bytes);
    return 0;
}
