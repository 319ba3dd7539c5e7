// The learned matches ("learned_matches.json"), which every program of the user changes under
// its lock: the process-wide store taking in the file as it changed, scoring and vetoing
// windows from it, and a vote and a rejection learned into it; then a store of its own made on
// the same file.
#include "foundation/errors.hpp"
#include "project_data/learned_internal.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"
#include "support.hpp"

namespace {

namespace pd = quillbrook_core::project_data;

const std::vector<pd::EvidenceWindow> WINDOWS = {
    {"acad.exe", "2107 Site Plan.dwg - AutoCAD 2024", "C:\\Projects\\2107\\Site Plan.dwg"},
    {"outlook.exe", "RE: 3001 Harbour Offices - façade samples - Message", ""},
    {"chrome.exe", "Library Extension - Planning portal - Google Chrome", ""},
};

void consult(pd::LearnedMatches& store) {
    for (const pd::EvidenceWindow& window : WINDOWS) {
        (void)store.score(window.app, window.title, window.file_path);
        (void)store.vetoes(window.app, window.title);
    }
    (void)store.generation();
    (void)store.needs_rebuild();
}

}  // namespace

void qb_fuzz::prepare() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = qb_fuzz::text_of(data, size);
    const std::filesystem::path path = pd::LEARNED_MATCHES_PATH();
    qb_fuzz::write_file(path, bytes);
    // A document whose parts are of the wrong kind is refused as such.
    qb_fuzz::tolerated<foundation::ValueError>([] {
        pd::LearnedMatches& shared = pd::get_learned_matches();
        shared.reload_if_changed();
        consult(shared);
    });
    (void)pd::learn_project_associations("2107", {WINDOWS[0], WINDOWS[2]});
    (void)pd::reject_project_association("3001", {WINDOWS[1]});

    qb_fuzz::write_file(path, bytes);
    qb_fuzz::tolerated<foundation::ValueError, pd::LearnedMatchesBusy>([&] {
        pd::LearnedMatches own(path);
        consult(own);
        (void)own.learn("3001", WINDOWS, "2024-03-14");
        (void)own.reject("2107", WINDOWS, "2024-03-14");
        pd::LearnedMatches::Steps::_prune(own);
        (void)own.data();
    });
    return 0;
}
