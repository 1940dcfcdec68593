// A name generator for parameterised tests whose parameter has a `name`
// field: the cases then read KeyPathTest.SavesWhatTheKeysSet/MaxSizeLargest
// in ctest and in failures, instead of a dump of the parameter's bytes.
//
//   INSTANTIATE_TEST_SUITE_P(Keys, KeyPathTest, ::testing::Values(...),
//                            kiv::testing::ParamName());
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kiv::testing {

struct ParamName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace kiv::testing
