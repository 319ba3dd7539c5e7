// Which remote project a local project is, from its number and name alone: the normal form in
// which numbers, names, codes and clients are compared, and the sure and the looser match. The
// sync engine links by the sure match; the project setup pairs and adds projects by both.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/base/records.hpp"

namespace connectors::sync {

// The text lower-cased (full Unicode lower case), then stripped of everything but a to z and
// 0 to 9: "21-004", "21 004" and "21004" give one key, "A-12 / Smith House" gives
// "a12smithhouse"; accented letters vanish.
std::string _norm(std::string_view text);

// Whether the number, trimmed and lower-cased, occurs literally in the lower-cased text with no
// ASCII letter or digit right before or after it. False for an empty number.
bool _stands_alone(std::string_view number, std::string_view text);

// The one remote project that is a certain match for the local number and name, or nullopt:
// the only one whose code normalises to the number, else the only one whose name normalises to
// the name, else (a normalised number of 4 characters or more that is not the name) the only
// one in whose name or code the number stands alone.
std::optional<base::RemoteProject> sure_project(std::string_view number, std::string_view name,
                                                const std::vector<base::RemoteProject>& remote);

// The sure match, else the first remote project whose normalised name or code contains the
// normalised number, else the only one whose normalised name contains the normalised name or
// is contained in it; nullopt when none is.
std::optional<base::RemoteProject> suggest_project(std::string_view number, std::string_view name,
                                                   const std::vector<base::RemoteProject>& remote);

// ---- For the setup, which matches many local projects against one list ----

// A remote project with the forms the rules compare, made once.
struct _Candidate {
    const base::RemoteProject* project;
    std::string code;        // _norm(code)
    std::string name;        // _norm(name)
    std::string lower_code;  // lower(code), for _stands_alone
    std::string lower_name;  // lower(name)
};

_Candidate _candidate_of(const base::RemoteProject& remote);
std::vector<_Candidate> _candidates(const std::vector<base::RemoteProject>& remote);

// A local project's number and name in the forms the rules compare, made once.
struct _Local {
    std::string n;       // _norm(number)
    std::string nm;      // _norm(name)
    std::string needle;  // the number trimmed and lower-cased, for _stands_alone
};
_Local _local(std::string_view number, std::string_view name);

// Whether sure_project of the local project and a list of this one candidate gives it.
bool _sure_of_one(const _Local& local, const _Candidate& candidate);

// sure_project and suggest_project over prepared candidates; the index of the project found.
std::optional<std::size_t> _sure_index(const _Local& local,
                                       const std::vector<_Candidate>& candidates);
std::optional<std::size_t> _suggest_index(const _Local& local,
                                          const std::vector<_Candidate>& candidates);

}  // namespace connectors::sync
