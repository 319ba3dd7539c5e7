// A day's activity log ("activity_YYYY-MM-DD.json"), the recorder's samples: the log's reader,
// the blocks made of the samples (directly and through the day's block cache), the evidence of
// an entry's span, and the day's tracked hours and blocks as the day's status reads them.
#include "foundation/errors.hpp"
#include "foundation/files.hpp"
#include "quillbrook_core/day_status.hpp"
#include "quillbrook_core/project_data/matcher.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/time_blocks.hpp"
#include "quillbrook_core/tracker.hpp"
#include "support.hpp"

namespace {

namespace tb = quillbrook_core::time_blocks;
namespace tr = quillbrook_core::tracker;
namespace ds = quillbrook_core::day_status;
namespace pd = quillbrook_core::project_data;

template <class Call>
void tolerated(Call&& call) {
    try {
        call();
    } catch (const foundation::ValueError&) {
        // A kept sample without a readable time is refused as such.
    } catch (const tr::LogUnreadable&) {
    } catch (const foundation::files::FileError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qb_fuzz::start();
    qb_fuzz::use_projects();
    return 0;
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
    tolerated([&] { (void)tb::aggregate_to_blocks(samples, matcher); });
    tolerated([&] { (void)tb::load_blocks_for_date(day, projects); });
    tolerated([&] { (void)tb::load_blocks_for_date(day, projects); });  // from the cache now
    const auto at = [&](int h, int m) {
        return foundation::LocalDateTime::combine(day, foundation::Time(h, m, 0));
    };
    tolerated([&] { (void)tb::entry_evidence(at(8, 0), at(12, 0)); });
    tolerated([&] { (void)ds::hours_tracked(day); });
    tolerated([&] { (void)ds::classify_blocks(day, projects); });
    return 0;
}
