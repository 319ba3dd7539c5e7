// The JSON tests' shared table of Python's readings and their comparisons, defined in
// test_json.cpp.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/json.hpp"

namespace qb_json_test {

const nlohmann::json& golden();
std::string bytes_of(const nlohmann::json& c);
::testing::AssertionResult same_json(const foundation::Json& expected,
                                     const foundation::Json& actual, const std::string& path = "$");
// The same JsonError message from parse_json(text, options) and read(), or no error from either
// and the same value.
void expect_same_as_parse_json(const std::string& text, const foundation::ParseOptions& options,
                               const std::function<foundation::Json()>& read);

}  // namespace qb_json_test
