// The BQE CORE connector's traits.
#include "connectors/services/bqe.hpp"

namespace connectors::bqe {

const base::Traits& BQEConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "bqe";
        t.label = "BQE CORE";
        t.beta =
            "A newer connection, so give your first few entries in CORE a quick look after "
            "connecting, especially the activity each one went in under.";
        t.blurb =
            "Send confirmed time to BQE CORE as time entries. Its projects become your projects, "
            "and their phases your phases.";
        t.task_optional = true;
        t.can_read_back = true;
        t.uses_activities = true;
        t.account_word = "employee record";
        t.account_prompt = "Your time goes in as:";
        return t;
    }();
    return traits;
}

}  // namespace connectors::bqe
