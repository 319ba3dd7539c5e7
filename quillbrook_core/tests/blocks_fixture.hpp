// Builders for the time block tests: activity samples, scripted stretches of a day, blocks, and
// a stand-in matcher that records what it was asked.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/errors.hpp"
#include "quillbrook_core/time_blocks/blocks.hpp"
#include "time_blocks_fixture.hpp"

namespace time_blocks_test {

using foundation::Duration;
using quillbrook_core::project_data::MatchResult;

// An active sample as the recorder writes it.
inline Json active_sample(const LocalDateTime& at, const std::string& app, const std::string& title,
                          const std::string& path = "", int idle_seconds = 0) {
    return Json{{"timestamp", at.isoformat()},
                {"type", "active"},
                {"app", app},
                {"title", title},
                {"file_path", path},
                {"idle_seconds", idle_seconds}};
}

// An idle sample as the recorder writes it: no program, no title, no path.
inline Json idle_sample(const LocalDateTime& at, int idle_seconds = 300) {
    return Json{{"timestamp", at.isoformat()},
                {"type", "idle"},
                {"app", nullptr},
                {"title", nullptr},
                {"idle_seconds", idle_seconds}};
}

// A day's activity log written 30 seconds at a time.
class Script {
  public:
    // Active samples from `from` up to (not including) `until`.
    Script& work(const std::string& from, const std::string& until, const std::string& app,
                 const std::string& title, const std::string& path = "", int idle_seconds = 0) {
        for (LocalDateTime t = at(from); t < at(until); t += Duration::from_seconds(30)) {
            samples_.push_back(active_sample(t, app, title, path, idle_seconds));
        }
        return *this;
    }
    // Idle samples from `from` up to (not including) `until`.
    Script& idle(const std::string& from, const std::string& until) {
        for (LocalDateTime t = at(from); t < at(until); t += Duration::from_seconds(30)) {
            samples_.push_back(idle_sample(t));
        }
        return *this;
    }
    Script& sample(Json sample) {
        samples_.push_back(std::move(sample));
        return *this;
    }
    const Json& samples() const { return samples_; }

  private:
    Json samples_ = Json::array();
};

using qb_test::project;

// Stands in for the project matcher: a title that contains a listed word gets that project (or
// overhead category) with confidence 0.8; every question is recorded.
class FakeMatcher {
  public:
    FakeMatcher& project_for(const std::string& word, const Project& p) {
        projects_.emplace_back(word, p);
        return *this;
    }
    FakeMatcher& overhead_for(const std::string& word, const std::string& category) {
        overheads_.emplace_back(word, category);
        return *this;
    }
    tb::WindowMatch fn() {
        return
            [this](const std::string& app, const std::string& title, const std::string& file_path) {
                asked.emplace_back(app, title, file_path);
                MatchResult result;
                for (const auto& [word, p] : projects_) {
                    if (title.find(word) != std::string::npos) {
                        result.project = p;
                        result.confidence = 0.8;
                        result.reason = "Title names " + p.number;
                        return result;
                    }
                }
                for (const auto& [word, category] : overheads_) {
                    if (title.find(word) != std::string::npos) {
                        result.overhead = category;
                        result.confidence = 0.6;
                        result.reason = "Overhead: " + category;
                        return result;
                    }
                }
                return result;
            };
    }

    std::vector<std::tuple<std::string, std::string, std::string>> asked;

  private:
    std::vector<std::pair<std::string, Project>> projects_;
    std::vector<std::pair<std::string, std::string>> overheads_;
};

// A block from "HH:MM[:SS]" texts.
inline tb::TimeBlock block(const std::string& from, const std::string& until,
                           const std::string& app, const std::string& title, bool idle = false) {
    return tb::TimeBlock{
        .start = at(from), .end = at(until), .app = app, .title = title, .is_idle = idle};
}

inline tb::TimeBlock gap(const std::string& from, const std::string& until) {
    return tb::TimeBlock{.start = at(from),
                         .end = at(until),
                         .app = "",
                         .title = tb::AWAY_TITLE,
                         .is_idle = true,
                         .is_gap = true};
}

// One line per block, for comparing a result with what a day should give:
// "08:00-12:00 active acad.exe | Site Plan.dwg | 2301 | 83".
inline std::string describe(const tb::TimeBlock& b) {
    const auto clock = [](const LocalDateTime& t) {
        std::string text = t.time().isoformat();
        if (text.ends_with(":00") && text.size() == 8) {
            text.resize(5);
        }
        return t.date() == DAY ? text : "+" + text;
    };
    std::string kind = b.is_gap ? "gap" : b.is_idle ? "idle" : "active";
    std::string text = clock(b.start) + "-" + clock(b.end) + " " + kind;
    if (!b.is_gap) {
        text += " " + b.app + " | " + b.title;
        text += " | " + (b.project    ? b.project->number
                         : b.overhead ? "(" + *b.overhead + ")"
                                      : "-");
        text += " | " + (b.engagement_percent ? std::to_string(*b.engagement_percent) : "none");
    }
    return text;
}

inline std::vector<std::string> describe(const std::vector<tb::TimeBlock>& blocks) {
    std::vector<std::string> lines;
    for (const tb::TimeBlock& b : blocks) {
        lines.push_back(describe(b));
    }
    return lines;
}

// Fixes the slot length for a test; blocks_fixture tests start on the 6-minute grid.
class BlocksTest : public TimeBlocksTest {
  protected:
    void SetUp() override {
        TimeBlocksTest::SetUp();
        use_slot(6);
    }
    void TearDown() override { tb::_set_slot_minutes_source({}); }
    static void use_slot(int minutes) {
        tb::_set_slot_minutes_source([minutes] { return minutes; });
    }
};

}  // namespace time_blocks_test
