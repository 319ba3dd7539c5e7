// A day's review document ("review/YYYY-MM-DD.json"), which the outside review program writes
// too: the store's load, then every reader of the review inbox over it (items by status and
// id, spans, the listings over the recent days, the queued notes and settled records), and the
// writers that take in a document as they find it (posting, superseding, withdrawing).
#include "docketry/docketry.hpp"
#include "foundation/files.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "support.hpp"

namespace {

namespace dk = docketry;
namespace tb = quillbrook_core::time_blocks;
using foundation::Json;

// What a document's items hold that the readers take by id.
std::vector<std::string> item_ids(const Json& doc) {
    std::vector<std::string> ids;
    for (const char* list : {"drafts", "questions"}) {
        const Json* items = foundation::find(doc, list);
        if (!items || !items->is_array()) {
            continue;
        }
        for (const Json& item : *items) {
            const Json* id = item.is_object() ? foundation::find(item, "id") : nullptr;
            if (id && id->is_string()) {
                ids.push_back(id->get<std::string>());
            }
        }
    }
    return ids;
}

// Runs one reader or writer; the store's own refusals are its answer to a bad document.
template <class Call>
void tolerated(Call&& call) {
    try {
        call();
    } catch (const dk::StoreError& error) {
        qb_fuzz::refused(error);
    } catch (const foundation::files::FileError& error) {
        qb_fuzz::refused(error);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qb_fuzz::start();
    qb_fuzz::use_projects();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const foundation::Date day = qb_fuzz::today();
    qb_fuzz::remove_all(dk::REVIEW_DIR());
    qb_fuzz::write_file(dk::path_for(day), qb_fuzz::text_of(data, size));
    // Two saved entries, one of them under a draft of the seeds, for the superseding below.
    const auto at = [&](int h, int m) {
        return foundation::LocalDateTime::combine(day, foundation::Time(h, m, 0));
    };
    tolerated([&] {
        std::set<std::string> base;
        for (const tb::TimeEntry& entry : tb::load_entries_for_date(day)) {
            base.insert(entry.entry_id);
        }
        tb::save_entries_for_date(
            day, {tb::TimeEntry{.start = at(8, 30), .end = at(10, 12), .entry_id = "e1"},
                  tb::TimeEntry{.start = at(15, 0), .end = at(15, 36), .entry_id = "e2"}},
            base);
    });

    Json doc;
    try {
        doc = dk::load(day);
    } catch (const dk::StoreError&) {
        return 0;  // unreadable: every reader skips the day
    }
    const std::vector<std::string> ids = item_ids(doc);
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
        const Json questions = Json::array(
            {{{"start", "17:00"},
              {"end", "17:30"},
              {"prompt", "What was 17:00 to 17:30?"},
              {"options",
               {{{"id", "not_work"}, {"label", "Not work"}, {"outcome", {{"resolve", "not_work"}}}}}}}});
        (void)dk::post(day, drafts, questions, "Assistant");
    });
    tolerated([&] { (void)dk::withdraw(day, ids); });
    return 0;
}
