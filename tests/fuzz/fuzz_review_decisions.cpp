// The user's decisions on a day's review document as the outside review program left it:
// accepting a draft (as it stands and edited), rejecting one, accepting them all, answering a
// question by an option, as not work and with entries of the user's own, and undoing a settled
// span. Each decision starts from the document as given and a day without saved entries.
#include "docketry/docketry.hpp"
#include "foundation/files.hpp"
#include "support.hpp"
#include "verdicta/verdicta.hpp"

namespace {

namespace dk = docketry;
using foundation::Json;

// The member of the first object in the list whose "id" is that text, or null.
Json member_of(const Json& doc, const char* list, const std::string& id, const char* key) {
    const Json* items = foundation::find(doc, list);
    if (items && items->is_array()) {
        for (const Json& item : *items) {
            const Json* found = item.is_object() ? foundation::find(item, "id") : nullptr;
            if (found && *found == Json(id)) {
                const Json* value = foundation::find(item, key);
                return value ? *value : Json();
            }
        }
    }
    return Json();
}

}  // namespace

void qb_fuzz::prepare() {
    qb_fuzz::use_projects();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const foundation::Date day = qb_fuzz::today();
    const std::string_view bytes = qb_fuzz::text_of(data, size);
    const auto afresh = [&] {
        qb_fuzz::remove_all(dk::REVIEW_DIR());
        qb_fuzz::remove_all(qb_fuzz::entries_file());
        qb_fuzz::write_file(dk::path_for(day), bytes);
    };
    afresh();
    Json doc;
    try {
        doc = dk::load(day);
    } catch (const dk::StoreError& error) {
        qb_fuzz::refused(error);
        return 0;
    }
    const std::vector<std::string> drafts = qb_fuzz::ids_in(doc, "drafts");
    const std::vector<std::string> questions = qb_fuzz::ids_in(doc, "questions");
    const std::vector<std::string> settled = qb_fuzz::ids_in(doc, "auto_settled");

    // Each decision from the document as given; refused with a sentence (ApplyError is a
    // StoreError too), it leaves the document as it was.
    const auto decide = [&](auto&& decision) {
        afresh();
        qb_fuzz::tolerated<dk::StoreError, foundation::files::FileError>(decision);
    };
    if (!drafts.empty()) {
        const std::string& id = drafts.front();
        decide([&] { (void)verdicta::accept_draft(day, id); });
        decide([&] {
            (void)verdicta::accept_draft(
                day, id, Json{{"note", "Fire escape review"}, {"project_number", "3001"}});
        });
        decide([&] { (void)verdicta::reject_draft(day, id); });
        decide([&] { (void)verdicta::accept_drafts(day, drafts); });
    }
    if (!questions.empty()) {
        const std::string& id = questions.front();
        const Json options = member_of(doc, "questions", id, "options");
        if (options.is_array() && !options.empty() && options.front().is_object()) {
            const Json* option = foundation::find(options.front(), "id");
            if (option && option->is_string()) {
                decide(
                    [&] { (void)verdicta::answer_question(day, id, option->get<std::string>()); });
            }
        }
        decide([&] { (void)verdicta::answer_question(day, id, std::string(dk::NOT_WORK)); });
        decide([&] {
            const Json entries = Json::array({{{"start", member_of(doc, "questions", id, "start")},
                                               {"end", member_of(doc, "questions", id, "end")},
                                               {"project_number", "2107"},
                                               {"note", "Drawings"}}});
            (void)verdicta::answer_question(day, id, std::nullopt, entries);
        });
    }
    if (!settled.empty()) {
        decide([&] { (void)verdicta::undo_auto(day, settled.front()); });
    }
    return 0;
}
