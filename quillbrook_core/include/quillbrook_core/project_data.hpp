// The project data unit: the project model and firm vocabulary, the project list store and
// import, the learned matches and the project matcher.
#pragma once

#include "quillbrook_core/project_data/import.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"
#include "quillbrook_core/project_data/matcher.hpp"
#include "quillbrook_core/project_data/matching.hpp"
#include "quillbrook_core/project_data/project.hpp"
#include "quillbrook_core/project_data/setup.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"
