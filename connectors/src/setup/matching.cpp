// Setting up a new connection: its mode, and every local project paired with a remote one.
#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "close_match.hpp"
#include "connectors/setup.hpp"
#include "connectors/sync/matching.hpp"
#include "foundation/text.hpp"
#include "sync/internal.hpp"

namespace connectors::setup {
namespace {

namespace text = foundation::text;
using sync::Candidate;

// How close a local project's name must come to a remote one's to be offered as a guess.
constexpr double NAME_CUTOFF = 0.72;

// A pool project's forms beyond those of the sync rules: its lower-cased name in code points
// for the close match, and its client's normal form ("" when it has no client).
struct Extra {
    std::u32string name;
    std::string client;
    bool has_client;
};

// The remote projects still to be paired, each with its prepared forms.
class Pool {
  public:
    explicit Pool(const std::vector<RemoteProject>& remote)
        : candidates_(sync::_candidates(remote)) {
        extras_.reserve(remote.size());
        for (const RemoteProject& rp : remote) {
            extras_.push_back({text::decode_utf8(text::lower(rp.name)), sync::_norm(rp.client),
                               !rp.client.empty()});
        }
    }

    const std::vector<Candidate>& candidates() const { return candidates_; }
    bool empty() const { return candidates_.empty(); }
    const RemoteProject& at(std::size_t i) const { return *candidates_[i].project; }

    // Takes the project out of the pool: the first element equal to the one at i, so that the
    // projects left keep their order.
    RemoteProject take(std::size_t i) {
        const RemoteProject taken = at(i);
        for (std::size_t k = 0; k < candidates_.size(); ++k) {
            if (*candidates_[k].project == taken) {
                candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(k));
                extras_.erase(extras_.begin() + static_cast<std::ptrdiff_t>(k));
                break;
            }
        }
        return taken;
    }

    // The close name match: the candidates are the lower-cased names of the distinct ids (an
    // id met twice with the name last met); the project found, the first whose lower-cased
    // name is the best of them.
    std::optional<std::size_t> by_close_name(const Project& local) const {
        std::unordered_map<std::string_view, std::size_t> by_id;
        std::vector<std::u32string_view> names;
        for (std::size_t k = 0; k < candidates_.size(); ++k) {
            const auto [at, fresh] = by_id.try_emplace(candidates_[k].project->id, names.size());
            if (fresh) {
                names.push_back(extras_[k].name);
            } else {
                names[at->second] = extras_[k].name;
            }
        }
        const detail::Sought sought(text::decode_utf8(text::lower(local.name)));
        const std::optional<std::size_t> best = detail::best_index(sought, names, NAME_CUTOFF);
        if (!best) {
            return std::nullopt;
        }
        for (std::size_t k = 0; k < candidates_.size(); ++k) {
            if (extras_[k].name == names[*best]) {
                return k;
            }
        }
        return std::nullopt;
    }

    // The client match: the only project whose client normalises to the local name's or
    // client's normal form (each only when that text is not empty).
    std::optional<std::size_t> by_client(const Project& local) const {
        std::vector<std::string> wanted;
        if (!local.name.empty()) {
            wanted.push_back(sync::_norm(local.name));
        }
        if (!local.client.empty()) {
            wanted.push_back(sync::_norm(local.client));
        }
        std::optional<std::size_t> found;
        for (std::size_t k = 0; k < extras_.size(); ++k) {
            if (!extras_[k].has_client ||
                std::find(wanted.begin(), wanted.end(), extras_[k].client) == wanted.end()) {
                continue;
            }
            if (found) {
                return std::nullopt;
            }
            found = k;
        }
        return found;
    }

  private:
    std::vector<Candidate> candidates_;
    std::vector<Extra> extras_;
};

}  // namespace

std::vector<RemoteProject> active_remote(const ConnectionState& state) {
    std::vector<RemoteProject> active;
    for (const RemoteProject& rp : state.remote_projects) {
        if (rp.active) {
            active.push_back(rp);
        }
    }
    return active;
}

std::string recommend_mode(long long project_count, long long recent_entries) {
    return project_count >= 3 || recent_entries >= 10 ? MODE_MATCH : MODE_FOLLOW;
}

std::pair<std::vector<ProjectMatch>, std::vector<RemoteProject>> match_projects(
    const std::vector<Project>& projects, const std::vector<RemoteProject>& remote) {
    Pool pool(remote);
    std::vector<std::size_t> ordered(projects.size());
    std::iota(ordered.begin(), ordered.end(), std::size_t{0});
    // Numbers as text, code point by code point (UTF-8 bytes sort so): "10" before "9".
    std::stable_sort(ordered.begin(), ordered.end(), [&](std::size_t a, std::size_t b) {
        return projects[a].number < projects[b].number;
    });

    std::vector<std::optional<ProjectMatch>> pairing(projects.size());
    std::vector<sync::Local> locals;
    locals.reserve(projects.size());
    for (const Project& project : projects) {
        locals.push_back(sync::_local(project.number, project.name));
    }
    // Sure as linking without asking is sure: never a look-alike's remote project, and never
    // one that two local projects would take (it is proposed to neither as sure).
    const sync::LookAlikes alikes(projects);
    sync::Claims claims{ConnectionState{}};
    const std::vector<Candidate> all = sync::_candidates(remote);
    std::vector<std::optional<std::size_t>> sure(projects.size());
    for (const std::size_t at : ordered) {
        sure[at] = alikes.sure_index(locals[at], all);
        if (sure[at]) {
            claims.claim(remote[*sure[at]].id, projects[at].number, at);
        }
    }
    for (const std::size_t at : ordered) {
        if (!sure[at] || claims.sole(remote[*sure[at]].id) != at) {
            continue;
        }
        for (std::size_t k = 0; k < pool.candidates().size(); ++k) {
            if (pool.candidates()[k].project == &remote[*sure[at]]) {
                pairing[at] = ProjectMatch{projects[at], pool.take(k), SURE};
                break;
            }
        }
    }
    for (const std::size_t at : ordered) {
        if (pairing[at]) {
            continue;
        }
        const Project& local = projects[at];
        std::optional<std::size_t> hit = sync::_suggest_index(locals[at], pool.candidates());
        if (!hit && !pool.empty()) {
            hit = pool.by_close_name(local);
        }
        if (!hit && !pool.empty()) {
            hit = pool.by_client(local);
        }
        pairing[at] = hit ? ProjectMatch{local, pool.take(*hit), GUESS}
                          : ProjectMatch{local, std::nullopt, NONE};
    }

    std::vector<ProjectMatch> matches;
    matches.reserve(projects.size());
    for (const std::size_t at : ordered) {
        matches.push_back(std::move(*pairing[at]));
    }
    std::vector<RemoteProject> left;
    for (const Candidate& candidate : pool.candidates()) {
        left.push_back(*candidate.project);
    }
    return {std::move(matches), std::move(left)};
}

void decline_remote(ConnectionState& state, std::string_view remote_id) {
    state.auto_added[std::string(remote_id)] = DECLINED;
}

std::string number_for(const RemoteProject& rp) {
    return text::strip(rp.code.empty() ? rp.name : rp.code);
}

}  // namespace connectors::setup
