// The two screenshot tools, for users who let AI clients see their screenshots: one screenshot
// at a readable size, and a few evenly spread screenshots of one block on a contact sheet.
#include <algorithm>
#include <string>
#include <system_error>

#include "agentport/protocol.hpp"
#include "agentport/tools.hpp"
#include "foundation/encoding.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/block_cache.hpp"

namespace agentport::tools {

namespace fs = std::filesystem;
namespace sm = quillbrook_core::screenshot_memory;
namespace tb = quillbrook_core::time_blocks;
using protocol::ToolError;
using sm::ScreenshotRecord;

namespace {

constexpr int JPEG_QUALITY = 80;
constexpr int GAP = 6;
constexpr int BAR = 26;
constexpr images::Rgb BAR_COLOUR{19, 42, 66};

// Whether path lies below folder (both resolved already).
bool is_below(const fs::path& path, const fs::path& folder) {
    auto [at_folder, at_path] =
        std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return at_folder == folder.end() && at_path != path.end();
}

Json text_block(std::string text) {
    Json block = Json::object();
    block["type"] = "text";
    block["text"] = std::move(text);
    return block;
}

}  // namespace

std::optional<fs::path> _screenshot_file(const foundation::Date& date,
                                         const ScreenshotRecord& record) {
    const fs::path stored(record.image_path);
    const fs::path path =
        stored.is_absolute() ? stored : sm::SCREENSHOT_ROOT / date.isoformat() / stored;
    // A record list is a file anyone with access to the profile can edit: follow its path only
    // to a picture inside the screenshot folder, links and ".." resolved first.
    std::error_code error;
    const fs::path root = fs::canonical(sm::SCREENSHOT_ROOT, error);
    if (error) {
        return std::nullopt;
    }
    const fs::path resolved = fs::canonical(path, error);
    if (error || !is_below(resolved, root) || !fs::is_regular_file(resolved, error)) {
        return std::nullopt;
    }
    return resolved;
}

Json _jpeg_block(const images::Image& img) {
    Json block = Json::object();
    block["type"] = "image";
    block["data"] = foundation::encoding::base64_encode(images::encode_jpeg(img, JPEG_QUALITY));
    block["mimeType"] = "image/jpeg";
    return block;
}

Json get_screenshot(const Json& args) {
    if (!screenshots_allowed()) {
        throw ToolError(NO_SCREENSHOTS);
    }
    const foundation::Date date = _date(args);
    const std::string id = _arg_text(args, "screenshot_id");
    const auto max_width = static_cast<int>(_int(args, "max_width", 1280, 320, 2560));

    const std::vector<ScreenshotRecord> records = sm::load_screenshot_records(date);
    const auto found = std::find_if(records.begin(), records.end(), [&](const ScreenshotRecord& r) {
        return r.screenshot_id == id;
    });
    if (found == records.end() || !found->kept_after_prune) {
        throw ToolError("No screenshot " + _shown_arg(args, "screenshot_id") + " on " +
                        date.isoformat() + ". Use an id that get_block_screenshots listed.");
    }
    const std::optional<fs::path> file = _screenshot_file(date, *found);
    if (!file) {
        throw ToolError("That screenshot has expired or was deleted.");
    }
    images::Image picture = images::open_rgb(*file);
    if (picture.width() > max_width) {
        const double exact = static_cast<double>(picture.height()) * max_width / picture.width();
        const int height = std::max(1, static_cast<int>(foundation::round_half_even(exact)));
        picture = images::resize(picture, max_width, height);
    }
    Json content = Json::array();
    content.push_back(_jpeg_block(picture));
    content.push_back(text_block("Screenshot at " + _hm(found->timestamp) + " on " +
                                 date.isoformat() + ": " + found->app + ", " +
                                 foundation::text::cut(found->title, TITLE_CHARS)));
    return content;
}

images::Image contact_sheet(const std::vector<std::pair<fs::path, std::string>>& files,
                            int long_edge) {
    std::vector<std::pair<images::Image, std::string>> pictures;
    pictures.reserve(files.size());
    for (const auto& [path, caption] : files) {
        pictures.emplace_back(images::open_rgb(path), caption);
    }
    const std::size_t count = pictures.size();
    const int columns = count == 1 ? 1 : 2;
    const std::size_t rows = (count + columns - 1) / columns;

    double tile = static_cast<double>(long_edge - GAP * (columns - 1)) / columns;
    std::vector<double> ratios;
    double ratio_sum = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        double ratio = 0;
        for (std::size_t i = row * columns; i < std::min(count, (row + 1) * columns); ++i) {
            const images::Image& picture = pictures[i].first;
            ratio = std::max(ratio, static_cast<double>(picture.height()) / picture.width());
        }
        ratios.push_back(ratio);
        ratio_sum += ratio;
    }
    const int fixed = static_cast<int>(rows) * BAR + GAP * (static_cast<int>(rows) - 1);
    if (fixed + tile * ratio_sum > long_edge) {
        tile = (long_edge - fixed) / ratio_sum;
    }
    const int tile_width = static_cast<int>(tile);
    std::vector<int> row_heights;
    int height = fixed;
    for (double ratio : ratios) {
        row_heights.push_back(static_cast<int>(tile_width * ratio));
        height += row_heights.back();
    }

    images::Image sheet = images::blank(columns * tile_width + GAP * (columns - 1), height);
    int y = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t i = row * columns; i < std::min(count, (row + 1) * columns); ++i) {
            const int x = static_cast<int>(i - row * columns) * (tile_width + GAP);
            images::fill_rectangle(sheet, x, y, x + tile_width - 1, y + BAR - 1, BAR_COLOUR);
            images::draw_text(sheet, x + 8, y + 4, pictures[i].second, images::WHITE, 16);
            const images::Image fitted =
                images::shrunk_to_fit(pictures[i].first, tile_width, row_heights[row]);
            images::paste(sheet, fitted, x, y + BAR);
        }
        y += BAR + row_heights[row] + GAP;
    }
    return sheet;
}

Json get_block_screenshots(const Json& args) {
    if (!screenshots_allowed()) {
        throw ToolError(NO_SCREENSHOTS);
    }
    const foundation::Date date = _date(args);
    const std::string start = _arg_text(args, "start");
    const auto count = static_cast<std::size_t>(_int(args, "count", 4, 1, SHEET_MAX));

    const std::vector<tb::TimeBlock> blocks =
        tb::load_blocks_for_date(date, quillbrook_core::project_data::load_projects());
    const auto block = std::find_if(blocks.begin(), blocks.end(), [&](const tb::TimeBlock& b) {
        return !b.is_idle && !b.is_gap && _hm(b.start) == start;
    });
    if (block == blocks.end()) {
        throw ToolError("No active block starts at " + _shown_arg(args, "start") + " on " +
                        date.isoformat() + ". Use a block start time from get_day.");
    }

    std::vector<ScreenshotRecord> records = sm::load_screenshot_records(date);
    std::stable_sort(records.begin(), records.end(),
                     [](const ScreenshotRecord& a, const ScreenshotRecord& b) {
                         return a.timestamp < b.timestamp;
                     });
    std::erase_if(records, [&](const ScreenshotRecord& r) {
        return !r.kept_after_prune || r.timestamp < block->start || !(r.timestamp < block->end);
    });

    std::vector<std::pair<ScreenshotRecord, fs::path>> picks;
    for (const ScreenshotRecord& record : _spread(records, count)) {
        if (std::optional<fs::path> file = _screenshot_file(date, record)) {
            picks.emplace_back(record, std::move(*file));
        }
    }
    if (picks.empty()) {
        throw ToolError("No screenshots survive for the block at " + start + " on " +
                        date.isoformat() + ". Work from its titles and file names.");
    }

    std::vector<std::pair<fs::path, std::string>> files;
    std::vector<std::string> listing;
    for (const auto& [record, path] : picks) {
        files.emplace_back(path, _hm(record.timestamp) + "  " + record.app);
        listing.push_back(_hm(record.timestamp) + " " + record.screenshot_id);
    }
    const images::Image sheet = contact_sheet(files);
    Json content = Json::array();
    content.push_back(_jpeg_block(sheet));
    content.push_back(
        text_block(std::to_string(picks.size()) + " of " + std::to_string(records.size()) +
                   " screenshots from the block at " + _hm(block->start) + "-" +
                   foundation::end_clock(block->start, block->end) + " on " + date.isoformat() +
                   ", in time order: " + foundation::text::join(listing, "; ") +
                   ". If text is too small to read, open one with get_screenshot."));
    return content;
}

}  // namespace agentport::tools
