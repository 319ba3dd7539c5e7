// Teaching the learned matches and the learned answers from saved entries.
#include "verdicta/teach.hpp"

#include <cstdint>
#include <optional>

#include "internal.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"

namespace verdicta {

namespace {

namespace pd = quillbrook_core::project_data;
namespace la = quillbrook_core::learned_answers;

// Keeps a learned store and its file for a run of lessons and writes it once at the end, instead
// of once per lesson. The lessons then go to the held store itself: the process-wide accessor
// takes its own mutex, never to be taken while a store is held. When the store cannot be had
// now (store() is null), the lessons go one by one through the accessor, as without a batch.
template <class Store, class Getter>
class Batch {
  public:
    explicit Batch(Getter get) {
        try {
            store_ = &get();
            hold_.emplace(*store_);
            generation_ = store_->generation();
            deferred_ = store_->_defer_save();
            store_->set_defer_save(true);
        } catch (const std::exception&) {
            hold_.reset();
            store_ = nullptr;
        }
    }
    ~Batch() {
        if (!store_) {
            return;
        }
        store_->set_defer_save(deferred_);
        try {
            if (store_->generation() != generation_) {
                store_->save();  // swallows its failures; a caller's own deferral stays
            }
        } catch (const std::exception&) {
        }
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    Store* store() const noexcept { return store_; }

  private:
    Store* store_ = nullptr;
    std::optional<typename Store::Hold> hold_;
    std::int64_t generation_ = 0;
    bool deferred_ = false;
};

// A lesson's ordinary failure is ignored, as the learning operations themselves ignore it.
template <class Lesson>
void quietly(Lesson&& lesson) {
    try {
        lesson();
    } catch (const std::exception&) {
    }
}

struct Lesson {
    const TimeEntry* entry;
    std::vector<pd::EvidenceWindow> evidence;
};

}  // namespace

void teach(const std::vector<TimeEntry>& entries, const std::optional<std::string>& wrong_project) {
    detail::DayLogs logs;
    std::vector<Lesson> lessons;
    for (const TimeEntry& entry : entries) {
        std::vector<pd::EvidenceWindow> evidence = logs.evidence(entry.start, entry.end);
        if (!evidence.empty()) {
            lessons.push_back({&entry, std::move(evidence)});
        }
    }
    if (lessons.empty()) {
        return;
    }
    // The two stores are independent, so each takes its lessons in entry order while only it is
    // held: never both stores' locks at once.
    const bool has_wrong = wrong_project && !wrong_project->empty();
    {
        const Batch<pd::LearnedMatches, pd::LearnedMatches& (*)()> batch(&pd::get_learned_matches);
        pd::LearnedMatches* matches = batch.store();
        for (const Lesson& lesson : lessons) {
            const TimeEntry& entry = *lesson.entry;
            if (has_wrong && (!entry.project || entry.project->number != *wrong_project)) {
                if (matches) {
                    quietly([&] { matches->reject(*wrong_project, lesson.evidence); });
                } else {
                    pd::reject_project_association(*wrong_project, lesson.evidence);
                }
            }
            if (entry.project) {
                if (matches) {
                    quietly([&] { matches->learn(entry.project->number, lesson.evidence); });
                } else {
                    pd::learn_project_associations(entry.project->number, lesson.evidence);
                }
            }
        }
    }
    const Batch<la::LearnedAnswers, la::LearnedAnswers& (*)()> batch(
        []() -> la::LearnedAnswers& { return la::get_learned_answers(false); });
    la::LearnedAnswers* answers = batch.store();
    for (const Lesson& lesson : lessons) {
        const TimeEntry& entry = *lesson.entry;
        std::optional<std::string> answer;
        if (entry.project) {
            answer = la::project_answer(entry.project->number);
        } else if (entry.overhead && !entry.overhead->empty()) {
            answer = la::category_answer(*entry.overhead);
        }
        if (!answer) {
            continue;
        }
        if (!answers) {
            la::learn_answer(*answer, lesson.evidence);
        } else if (!answers->needs_rebuild()) {  // a store waiting for its rebuild learns nothing
            quietly([&] { answers->learn_title(*answer, lesson.evidence); });
        }
    }
}

}  // namespace verdicta
