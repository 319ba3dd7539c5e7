// The process-wide state and word lists that the matcher and the learned matches share.
#include <algorithm>

#include "internal.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"
#include "quillbrook_core/project_data/matcher.hpp"
#include "quillbrook_core/project_data/matching.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::project_data {

std::atomic<std::int64_t> _learn_epoch{0};
MatchMemos _MATCH_MEMOS;
LearnedSingleton _learned_singleton;
std::atomic<bool> _learned_rebuilding{false};

void note_learning() {
    _learn_epoch.fetch_add(1);
}

bool _is_comm_shell_app(std::string_view app_lower) {
    return std::any_of(_COMM_SHELL_APPS.begin(), _COMM_SHELL_APPS.end(),
                       [app_lower](std::string_view fragment) {
                           return app_lower.find(fragment) != std::string_view::npos;
                       });
}

std::filesystem::path LEARNED_MATCHES_PATH() {
    return screenshot_memory::PROJECTS_CSV_PATH.parent_path() / "state" / "learned_matches.json";
}

const std::set<std::string_view> ProjectMatcher::Steps::_GENERIC = {
    "a",          "acrobat",      "adobe",   "agenda",   "and",      "at",         "autodesk",
    "ave",        "bluebeam",     "blvd",    "budget",   "building", "by",         "call",
    "chat",       "chatgpt",      "check",   "chrome",   "claude",   "copilot",    "court",
    "discussion", "document",     "dr",      "draft",    "drawing",  "drawings",   "east",
    "edge",       "email",        "excel",   "file",     "firefox",  "for",        "gmail",
    "google",     "house",        "in",      "inbox",    "kickoff",  "ln",         "mail",
    "meeting",    "microsoft",    "minutes", "monthly",  "new",      "north",      "notes",
    "of",         "office",       "old",     "on",       "outlook",  "plan",       "planning",
    "plans",      "presentation", "project", "projects", "proposal", "quillbrook", "rd",
    "report",     "residence",    "review",  "revit",    "schedule", "sent",       "site",
    "sketchup",   "south",        "st",      "sync",     "teams",    "the",        "to",
    "tour",       "update",       "venue",   "visit",    "way",      "weekly",     "west",
    "word",       "wrap",         "zoom"};

const std::vector<PhaseKeywords> ProjectMatcher::Steps::_PHASE_KEYWORDS = {
    {{"Construction Administration", "Construction Services", "Construction Phase"},
     {"construction admin", "constr admin", "site obs", "site observation", "punch list",
      "punchlist", "closeout", R"(\bca\b)", "_ca_", "-ca-", "/ca/"}},
    {{"Construction Documents"},
     {"construction doc", "constr doc", R"(\bcd\b)", "_cd_", "-cd-", "/cd/"}},
    {{"Design Development"},
     {"design dev", "design development", R"(\bdd\b)", "_dd_", "-dd-", "/dd/"}},
    {{"Schematic Design"}, {"schematic", "schematic design", R"(\bsd\b)", "_sd_", "-sd-", "/sd/"}},
    {{"Permitting"}, {"permit", "permitting"}},
    {{"Entitlements"}, {"entitle", "entitlements"}},
    {{"Pre-Design", "Predesign"}, {"pre-design", "predesign", "pre design"}},
    {{"Bidding", "Bidding & Negotiation", "Bidding and Negotiation"},
     {"bidding", "bid set", R"(\brfq\b)", R"(\brfp\b)"}},
    {{"Certificate of Occupancy"}, {"certificate of occupancy", "c of o", R"(\bcoo\b)"}},
    {{"Concept Design", "Conceptual Design"}, {"concept design", "concept"}},
    {{"Procurement"}, {"procurement", "procure"}},
};

}  // namespace quillbrook_core::project_data
