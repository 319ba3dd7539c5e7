// A day's activity log ("activity_YYYY-MM-DD.json"), the recorder's samples: the log's reader,
// the blocks made of the samples (directly and through the day's block cache), the evidence of
// an entry's span, and the day's tracked hours and blocks as the day's status reads them.
#include <utility>

#include "foundation/errors.hpp"
#include "foundation/files.hpp"
#include "quillbrook_core/day_status.hpp"
#include "quillbrook_core/project_data/matcher.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/time_blocks.hpp"
#include "quillbrook_core/tracker.hpp"
#include "support.hpp"
#include "time_blocks/internal.hpp"

namespace {

namespace tb = quillbrook_core::time_blocks;
namespace tr = quillbrook_core::tracker;
namespace ds = quillbrook_core::day_status;
namespace pd = quillbrook_core::project_data;

// The readers' refusals: a kept sample without a readable time, a log that is no list, a block
// cache that cannot be written.
template <class Call>
void tolerated(Call&& call) {
    qb_fuzz::tolerated<foundation::ValueError, tr::LogUnreadable, foundation::files::FileError>(
        std::forward<Call>(call));
}

// Whether a sample lies far from the log's day (one changed digit of a year). The blocks made
// directly of such samples span every slot between them, as asked; the day's readers hand the
// grid fit only the day's own samples.
bool far_from(const foundation::Date& day, std::string_view bytes) {
    foundation::Json samples;
    try {
        samples = foundation::parse_json(bytes);
    } catch (const foundation::JsonError&) {
        return false;
    }
    if (!samples.is_array()) {
        return false;
    }
    for (const foundation::Json& sample : samples) {
        const foundation::Json* at =
            sample.is_object() ? foundation::find(sample, "timestamp") : nullptr;
        if (!at || !at->is_string()) {
            continue;
        }
        try {
            const foundation::Date date =
                foundation::LocalDateTime::fromisoformat(at->get<std::string>()).date();
            if (date < day - foundation::Duration(1) || date > day + foundation::Duration(2)) {
                return true;
            }
        } catch (const foundation::ValueError&) {
        }
    }
    return false;
}

}  // namespace

void qb_fuzz::prepare() {
    qb_fuzz::use_projects();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<pd::Project> projects = pd::load_projects().to_vector();
    static pd::ProjectMatcher matcher(projects);
    const foundation::Date day = qb_fuzz::today();
    qb_fuzz::remove_all(tb::_blocks_cache_path(day));
    qb_fuzz::write_file(tr::log_path_for_date(day), qb_fuzz::text_of(data, size));
    (void)tr::load_today_log();
    foundation::Json samples;
    tolerated([&] { samples = tr::read_log(day, 1); });
    if (!far_from(day, qb_fuzz::text_of(data, size))) {
        tolerated([&] { (void)tb::aggregate_to_blocks(samples, matcher); });
    }
    tolerated([&] { (void)tb::load_blocks_for_date(day, projects); });
    tolerated([&] { (void)tb::load_blocks_for_date(day, projects); });  // from the cache now
    tolerated([&] { (void)tb::entry_evidence(qb_fuzz::at(8, 0), qb_fuzz::at(12, 0)); });
    tolerated([&] { (void)ds::hours_tracked(day); });
    tolerated([&] { (void)ds::classify_blocks(day, projects); });
    return 0;
}
