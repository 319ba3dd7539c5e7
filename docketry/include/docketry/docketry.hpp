// The review inbox store: the per-day review documents, their lock, every check of what is
// posted to them, and the listings across days.
#pragma once

#include "docketry/gaps.hpp"
#include "docketry/listing.hpp"
#include "docketry/notes.hpp"
#include "docketry/posting.hpp"
#include "docketry/questions.hpp"
#include "docketry/rules.hpp"
#include "docketry/settled.hpp"
#include "docketry/store.hpp"
#include "docketry/times.hpp"
