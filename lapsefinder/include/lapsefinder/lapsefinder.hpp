// The recording-gap finder: awake time inside the usual and working hours that nothing
// recorded, and that the user had not stopped recording, asked about in the review inbox.
#pragma once

#include "lapsefinder/clues.hpp"
#include "lapsefinder/constants.hpp"
#include "lapsefinder/gaps.hpp"
#include "lapsefinder/minutes.hpp"
#include "lapsefinder/plan.hpp"
#include "lapsefinder/power_events.hpp"
#include "lapsefinder/run.hpp"
#include "lapsefinder/shortcuts.hpp"
#include "lapsefinder/usual_hours.hpp"
