// The tool server's input stream: JSON-RPC request lines from the AI assistant application,
// served by the real server with every tool, on a day with a project list and saving allowed.
// Every reply must be one line of standard JSON (what the assistant's own JSON reader takes).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "agentport/agentport.hpp"
#include "agentport/tools.hpp"
#include "docketry/store.hpp"
#include "support.hpp"

namespace {

namespace protocol = agentport::protocol;

class Input final : public protocol::InputStream {
  public:
    explicit Input(std::string_view bytes) : rest_(bytes) {}
    // Small reads, so that lines also arrive in pieces.
    std::size_t read(char* buffer, std::size_t size) override {
        const std::size_t n = std::min({size, rest_.size(), std::size_t{4096}});
        std::copy_n(rest_.data(), n, buffer);
        rest_.remove_prefix(n);
        return n;
    }

  private:
    std::string_view rest_;
};

// JSON's grammar, as nlohmann reads it, except that a number beyond a double (an id the
// request wrote as 1e400, which the server hands back as written) is grammar too: nlohmann
// stops at it, so each such number is read again as 0 and the rest of the line still checked.
bool is_json(std::string text) {
    for (int tries = 0; tries < 64; ++tries) {
        try {
            (void)nlohmann::json::parse(text);
            return true;
        } catch (const nlohmann::json::out_of_range& e) {
            const std::string what = e.what();
            const std::size_t open = what.find('\'');
            const std::size_t close = what.rfind('\'');
            if (e.id != 406 || open == std::string::npos || close <= open + 1)
                return false;
            const std::string number = what.substr(open + 1, close - open - 1);
            const std::size_t at = text.find(number);
            if (at == std::string::npos)
                return false;
            text.replace(at, number.size(), "0");
        } catch (const nlohmann::json::exception&) {
            return false;
        }
    }
    return false;
}

class Output final : public protocol::OutputStream {
  public:
    void write(std::string_view bytes) override {
        if (bytes.empty() || bytes.back() != '\n' || bytes.find('\n') != bytes.size() - 1 ||
            !is_json(std::string(bytes.substr(0, bytes.size() - 1)))) {
            std::fprintf(stderr, "the server wrote a reply that is no line of JSON: %.*s\n",
                         static_cast<int>(std::min<std::size_t>(bytes.size(), 2000)), bytes.data());
            std::abort();
        }
    }
    void flush() override {}
};

}  // namespace

void qb_fuzz::prepare() {
    qb_fuzz::use_projects();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static protocol::Server server = agentport::build_server();
    // Each input meets the same day: no calls logged, entries saved or items posted before.
    qb_fuzz::remove_all(agentport::tools::ACTIVITY_LOG());
    qb_fuzz::remove_all(qb_fuzz::entries_file());
    qb_fuzz::remove_all(docketry::REVIEW_DIR());
    Input in(qb_fuzz::text_of(data, size));
    Output out;
    server.serve(in, out);
    return 0;
}
