// A day's review document ("review/YYYY-MM-DD.json"), which the outside review program writes
// too: the store's load, then every reader of the review inbox over it (items by status and
// id, spans, the listings over the recent days, the queued notes and settled records), and the
// writers that take in a document as they find it (posting, superseding, withdrawing).
#include <utility>

#include "docketry/docketry.hpp"
#include "foundation/files.hpp"
#include "support.hpp"

namespace {

namespace dk = docketry;
using foundation::Json;

// Two saved entries, one of them under a draft of the seeds, for the superseding.
constexpr std::string_view ENTRIES = R"([
  {"entry_id": "e1", "start": "2024-03-15T08:30:00", "end": "2024-03-15T10:12:00", "note": "Site plan"},
  {"entry_id": "e2", "start": "2024-03-15T15:00:00", "end": "2024-03-15T15:36:00", "note": "Call"}])";

// The store's refusals of a bad document, and a day's files that cannot be read.
template <class Call>
void tolerated(Call&& call) {
    qb_fuzz::tolerated<dk::StoreError, foundation::files::FileError>(std::forward<Call>(call));
}

}  // namespace

void qb_fuzz::prepare() {
    qb_fuzz::use_projects();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const foundation::Date day = qb_fuzz::today();
    qb_fuzz::remove_all(dk::REVIEW_DIR());
    qb_fuzz::write_file(dk::path_for(day), qb_fuzz::text_of(data, size));
    qb_fuzz::write_file(qb_fuzz::entries_file(), ENTRIES);

    Json doc;
    try {
        doc = dk::load(day);
    } catch (const dk::StoreError& error) {
        qb_fuzz::refused(error);
        return 0;  // unreadable: every reader skips the day
    }
    std::vector<std::string> ids = qb_fuzz::ids_in(doc, "drafts");
    for (std::string& id : qb_fuzz::ids_in(doc, "questions")) {
        ids.push_back(std::move(id));
    }
    for (const Json* item : dk::active_items(doc)) {
        tolerated([&] { (void)dk::span(*item); });
    }
    (void)dk::open_items(std::as_const(doc));
    (void)dk::waiting_items(std::as_const(doc));
    for (const std::string& id : ids) {
        tolerated([&] { (void)dk::find(std::as_const(doc), id); });
    }
    (void)dk::undone_spans(doc);
    (void)dk::open_count();
    (void)dk::recent_answers();
    (void)dk::days_with_open_items(true);
    (void)dk::queued_notes();
    (void)dk::auto_settled();

    tolerated([&] { (void)dk::supersede_entered(day); });
    tolerated([&] {
        const Json drafts = Json::array({{{"start", "16:00"},
                                          {"end", "17:00"},
                                          {"project_number", "2107"},
                                          {"note", "Detail drawings"}}});
        const Json questions = Json::array({{{"start", "17:00"},
                                             {"end", "17:30"},
                                             {"prompt", "What was 17:00 to 17:30?"},
                                             {"options",
                                              {{{"id", "not_work"},
                                                {"label", "Not work"},
                                                {"outcome", {{"resolve", "not_work"}}}}}}}});
        (void)dk::post(day, drafts, questions, "Assistant");
    });
    tolerated([&] { (void)dk::withdraw(day, ids); });
    return 0;
}
