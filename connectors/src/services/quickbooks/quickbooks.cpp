// The QuickBooks connector's traits.
#include "connectors/services/quickbooks.hpp"

namespace connectors::quickbooks {

const base::Traits& QuickBooksConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "quickbooks";
        t.label = "QuickBooks";
        t.title = "QuickBooks Online";
        t.new_ =
            "Just added to Quillbrook. It needs a QuickBooks plan that includes time tracking, and "
            "QuickBooks lets only a company's admins connect apps, so your QuickBooks admin may "
            "need to sign in for you.";
        t.blurb =
            "Send confirmed time to QuickBooks Online as timesheet entries. Its customers and "
            "projects become your projects, and its service items your activities.";
        t.task_optional = true;
        t.categories_unlinked = true;
        t.can_read_back = true;
        t.uses_activities = true;
        t.project_word = "customer";
        t.account_word = "employee record";
        t.account_prompt = "Your time goes in as:";
        return t;
    }();
    return traits;
}

}  // namespace connectors::quickbooks
