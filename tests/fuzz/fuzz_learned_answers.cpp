// The learned answers ("learned_answers.json"), changed by every program of the user under its
// lock: the process-wide store taking in the file as it changed, the decided answers of windows
// and meetings read from it, and a vote and a meeting's answer stored into it; then a store of
// its own made on the same file.
#include <utility>

#include "foundation/errors.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "support.hpp"

namespace {

namespace la = quillbrook_core::learned_answers;
using quillbrook_core::project_data::EvidenceWindow;

const std::vector<EvidenceWindow> WINDOWS = {
    {"acad.exe", "2107 Site Plan.dwg - AutoCAD 2024", "C:\\Projects\\2107\\Site Plan.dwg"},
    {"outlook.exe", "RE: 3001 Harbour Offices - façade samples - Message", ""},
};
const char* SUBJECT = "Weekly design review 10:00 (2107)";

// The store's refusals: parts of the document of the wrong kind, a lock kept by another.
template <class Call>
void tolerated(Call&& call) {
    qb_fuzz::tolerated<foundation::ValueError, la::LearnedAnswersBusy>(std::forward<Call>(call));
}

void consult(la::LearnedAnswers& store) {
    for (const EvidenceWindow& window : WINDOWS) {
        tolerated([&] { (void)store.title_answer(window.app, window.title); });
    }
    tolerated([&] { (void)store.meeting_answer(SUBJECT); });
    tolerated([&] { (void)store.meeting_answer(SUBJECT, qb_fuzz::today()); });
    tolerated([&] { (void)store.generation(); });
}

}  // namespace

void qb_fuzz::prepare() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = qb_fuzz::text_of(data, size);
    const std::filesystem::path path = la::LEARNED_ANSWERS_PATH();
    qb_fuzz::write_file(path, bytes);
    la::LearnedAnswers& shared = la::get_learned_answers(false);
    shared.reload_if_changed();
    consult(shared);
    (void)la::learn_answer(la::project_answer("2107"), WINDOWS);
    tolerated([&] { (void)shared.set_meeting(SUBJECT, qb_fuzz::today(), la::NOT_WORK); });

    qb_fuzz::write_file(path, bytes);
    la::LearnedAnswers own(path);
    consult(own);
    tolerated([&] { (void)own.learn_title(la::category_answer("Admin"), WINDOWS, "2024-03-14"); });
    tolerated([&] { (void)own.set_meeting(SUBJECT, qb_fuzz::today(), std::nullopt); });
    own.reset_for_rebuild();
    return 0;
}
