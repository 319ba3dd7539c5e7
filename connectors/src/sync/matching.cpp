// Matching local projects to remote ones by number and name.
#include "connectors/sync/matching.hpp"

#include <span>

#include "foundation/text.hpp"
#include "internal.hpp"

namespace connectors::sync {
namespace {

namespace text = foundation::text;
using base::RemoteProject;

bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_ascii(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Full Unicode lower case; ASCII text (nearly every number and name) without a trip to ICU.
std::string lowered(std::string_view s) {
    return is_ascii(s) ? text::ascii_lower(s) : text::lower(s);
}

// _stands_alone with the number already trimmed and lower-cased.
bool stands_alone_lowered(std::string_view needle, std::string_view haystack) {
    if (needle.empty()) {
        return false;
    }
    // Both are UTF-8, so a byte-wise hit starts and ends on character boundaries, and a byte
    // of a non-ASCII character is never an ASCII letter or digit.
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + 1)) {
        const std::size_t after = at + needle.size();
        if ((at == 0 || !is_key_char(haystack[at - 1])) &&
            (after == haystack.size() || !is_key_char(haystack[after]))) {
            return true;
        }
    }
    return false;
}

// The three rules of the sure match, each for one candidate.
bool code_rule(const Local& local, const Candidate& c) {
    return !local.n.empty() && c.code == local.n;
}
bool name_rule(const Local& local, const Candidate& c) {
    return !local.nm.empty() && c.name == local.nm;
}
bool standing_rule_applies(const Local& local) {
    return local.n.size() >= 4 && local.n != local.nm;
}
bool standing_rule(const Local& local, const Candidate& c) {
    // The number as given, punctuation kept: "24-017" does not stand in "Smith 24017".
    return stands_alone_lowered(local.needle, c.lower_name) ||
           stands_alone_lowered(local.needle, c.lower_code);
}

// The index of the one candidate that fits, or nullopt for none or several.
template <class Fits>
std::optional<std::size_t> only(std::span<const Candidate> candidates, Fits fits) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (fits(candidates[i])) {
            if (found) {
                return std::nullopt;
            }
            found = i;
        }
    }
    return found;
}

// The number as written matches the code as written: "24-017" is not the code "24017".
bool written_rule(const Local& local, const Candidate& c) {
    return !local.written.empty() && c.written == local.written;
}

// The number as written heads the name, where a service without codes puts it ("24017
// Riverside Library"): not "24-017 Riverside Library", nor "24017-01 Annex", whose head is
// another number.
bool head_rule(const Local& local, const Candidate& c) {
    const std::string& number = local.written;
    const std::string& name = c.written_name;
    if (number.empty() || !name.starts_with(number)) {
        return false;
    }
    if (name.size() == number.size()) {
        return true;
    }
    const char next = name[number.size()];
    const bool alnum = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                       (next >= '0' && next <= '9');
    return !alnum && std::string_view("-./_").find(next) == std::string_view::npos;
}

// The sure match. With look-alikes: a number that normalises like another local project's
// matches only a remote project that carries it as written, in its code or at the head of its
// name, the head yielding to a code that is another local project's number; otherwise a rule
// whose one result is another local project's remote project gives nothing, and the next rule
// is tried.
std::optional<std::size_t> sure(const Local& local, std::span<const Candidate> candidates,
                                const LookAlikes* alikes) {
    if (alikes != nullptr && alikes->shared_number(local.n)) {
        return only(candidates, [&](const Candidate& c) {
            return written_rule(local, c) || (head_rule(local, c) && !alikes->anothers(local, c));
        });
    }
    auto mine = [&](std::optional<std::size_t> hit) -> std::optional<std::size_t> {
        if (hit && alikes != nullptr && alikes->anothers(local, candidates[*hit])) {
            return std::nullopt;
        }
        return hit;
    };
    if (!local.n.empty()) {
        if (auto hit = only(candidates, [&](const Candidate& c) { return code_rule(local, c); })) {
            return hit;
        }
    }
    if (!local.nm.empty() && (alikes == nullptr || !alikes->shared_name(local))) {
        if (auto hit =
                mine(only(candidates, [&](const Candidate& c) { return name_rule(local, c); }))) {
            return hit;
        }
    }
    if (standing_rule_applies(local)) {
        return mine(only(candidates, [&](const Candidate& c) { return standing_rule(local, c); }));
    }
    return std::nullopt;
}

std::optional<RemoteProject> project_at(const std::vector<Candidate>& candidates,
                                        std::optional<std::size_t> index) {
    if (!index) {
        return std::nullopt;
    }
    return *candidates[*index].project;
}

}  // namespace

std::string _norm(std::string_view s) {
    const std::string low = lowered(s);
    std::string out;
    out.reserve(low.size());
    for (const char c : low) {
        if (is_key_char(c)) {
            out.push_back(c);
        }
    }
    return out;
}

bool _stands_alone(std::string_view number, std::string_view haystack) {
    return stands_alone_lowered(lowered(text::strip(number)), lowered(haystack));
}

Candidate _candidate_of(const RemoteProject& project) {
    return {&project,
            _norm(project.code),
            _norm(project.name),
            lowered(project.code),
            lowered(project.name),
            text::strip(project.code),
            text::strip(project.name)};
}

std::vector<Candidate> _candidates(const std::vector<RemoteProject>& remote) {
    std::vector<Candidate> out;
    out.reserve(remote.size());
    for (const RemoteProject& project : remote) {
        out.push_back(_candidate_of(project));
    }
    return out;
}

Local _local(std::string_view number, std::string_view name) {
    std::string written = text::strip(number);
    std::string needle = lowered(written);
    return {_norm(number), _norm(name), std::move(needle), std::move(written)};
}

std::optional<std::size_t> _sure_index(const Local& local,
                                       const std::vector<Candidate>& candidates) {
    return sure(local, candidates, nullptr);
}

LookAlikes::LookAlikes(const std::vector<Project>& projects) {
    for (const Project& project : projects) {
        if (std::string key = _norm(project.number); !key.empty()) {
            numbers_[std::move(key)].insert(project.number);
        }
        if (std::string key = _norm(project.name); !key.empty()) {
            names_[std::move(key)].insert(project.number);
        }
    }
}

bool LookAlikes::shared_number(const std::string& key) const {
    const auto found = numbers_.find(key);
    return found != numbers_.end() && found->second.size() > 1;
}

bool LookAlikes::shared_name(const Local& local) const {
    const auto found = names_.find(local.nm);
    return found != names_.end() && found->second.size() > 1;
}

bool LookAlikes::anothers(const Local& local, const Candidate& candidate) const {
    if (candidate.code.empty()) {
        return false;
    }
    if (candidate.code != local.n) {
        return numbers_.contains(candidate.code);
    }
    // "24017" beside 24-017 and 24017 is 24017's; "24 017" is neither's as written.
    return shared_number(local.n) && candidate.written != local.written;
}

std::optional<std::size_t> LookAlikes::sure_index(const Local& local,
                                                  const std::vector<Candidate>& candidates) const {
    return sure(local, candidates, this);
}

bool LookAlikes::sure_of_one(const Local& local, const Candidate& candidate) const {
    return sure(local, {&candidate, 1}, this).has_value();
}

std::optional<std::size_t> _suggest_index(const Local& local,
                                          const std::vector<Candidate>& candidates) {
    if (auto sure = _sure_index(local, candidates)) {
        return sure;
    }
    const std::string& n = local.n;
    const std::string& nm = local.nm;
    if (!n.empty() && n != nm) {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const Candidate& c = candidates[i];
            if (c.name.find(n) != std::string::npos ||
                (!c.project->code.empty() && c.code.find(n) != std::string::npos)) {
                return i;
            }
        }
    }
    if (!nm.empty()) {
        return only(candidates, [&](const Candidate& c) {
            return c.name.find(nm) != std::string::npos ||
                   (!c.name.empty() && nm.find(c.name) != std::string::npos);
        });
    }
    return std::nullopt;
}

std::optional<RemoteProject> sure_project(std::string_view number, std::string_view name,
                                          const std::vector<RemoteProject>& remote) {
    const std::vector<Candidate> candidates = _candidates(remote);
    return project_at(candidates, _sure_index(_local(number, name), candidates));
}

std::optional<RemoteProject> suggest_project(std::string_view number, std::string_view name,
                                             const std::vector<RemoteProject>& remote) {
    const std::vector<Candidate> candidates = _candidates(remote);
    return project_at(candidates, _suggest_index(_local(number, name), candidates));
}

}  // namespace connectors::sync
