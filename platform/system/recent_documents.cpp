// The recently-used list through GLib's GBookmarkFile.
#include "platform/recent_documents.hpp"

#include <glib.h>

#include <cstdlib>
#include <memory>
#include <system_error>

#include "foundation/text.hpp"

namespace platform::recent {

namespace {

namespace fs = std::filesystem;

template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const {
        if (p) {
            Free(p);
        }
    }
};
void free_chars(char* p) {
    g_free(p);
}
using GText = std::unique_ptr<char, Freer<char, free_chars>>;
using Bookmarks = std::unique_ptr<GBookmarkFile, Freer<GBookmarkFile, g_bookmark_file_free>>;
using Strings = std::unique_ptr<char*, Freer<char*, g_strfreev>>;

// The document's local path and file name; for an address that is no local file, the address
// and its last part, unescaped.
std::pair<std::string, std::string> path_and_name(const char* uri) {
    GText local(g_filename_from_uri(uri, nullptr, nullptr));
    if (local) {
        const std::string path = foundation::text::to_valid_utf8(local.get());
        return {path, foundation::text::to_valid_utf8(fs::path(local.get()).filename().string())};
    }
    GText unescaped(g_uri_unescape_string(uri, nullptr));
    const std::string address = foundation::text::to_valid_utf8(unescaped ? unescaped.get() : uri);
    std::string_view rest = address;
    while (!rest.empty() && rest.back() == '/') {
        rest.remove_suffix(1);
    }
    const std::size_t slash = rest.rfind('/');
    return {address, std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1))};
}

}  // namespace

fs::path recently_used_path() {
    return fs::path(g_get_user_data_dir()) / "recently-used.xbel";
}

std::vector<RecentDocument> recent_documents(const fs::path& list) {
    std::vector<RecentDocument> documents;
    try {
        std::error_code error;
        const auto size = fs::file_size(list, error);
        if (error || size > MAX_LIST_BYTES) {
            return documents;
        }
        Bookmarks bookmarks(g_bookmark_file_new());
        if (!g_bookmark_file_load_from_file(bookmarks.get(), list.c_str(), nullptr)) {
            return documents;
        }
        gsize count = 0;
        Strings uris(g_bookmark_file_get_uris(bookmarks.get(), &count));
        for (gsize i = 0; i < count; ++i) {
            const char* uri = uris.get()[i];
            // Owned by the bookmark file.
            GDateTime* modified =
                g_bookmark_file_get_modified_date_time(bookmarks.get(), uri, nullptr);
            if (!modified) {
                continue;
            }
            auto [path, name] = path_and_name(uri);
            if (name.empty()) {
                continue;
            }
            const auto seconds = static_cast<double>(g_date_time_to_unix(modified));
            const foundation::LocalDateTime time =
                foundation::from_timestamp(seconds) +
                foundation::Duration::from_microseconds(g_date_time_get_microsecond(modified));
            documents.push_back({std::move(name), std::move(path), time});
        }
    } catch (const std::exception&) {
        // A time beyond the calendar's range, or no memory: what was read so far stands.
    }
    return documents;
}

}  // namespace platform::recent
