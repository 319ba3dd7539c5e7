// The review decisions: what the user, or the AI assistant for the user, decides about the
// items of a day's review inbox, applied to the review document and the day's entries, and
// taught to the learned stores.
#pragma once

#include "verdicta/drafts.hpp"
#include "verdicta/frame.hpp"
#include "verdicta/heads_up.hpp"
#include "verdicta/not_work.hpp"
#include "verdicta/questions.hpp"
#include "verdicta/teach.hpp"
#include "verdicta/typed.hpp"
#include "verdicta/undo.hpp"
