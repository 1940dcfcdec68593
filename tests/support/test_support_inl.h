#pragma once

#include <gtest/gtest.h>

#include "platform/program_end.h"

namespace kiv::testing {

template <typename F>
bool EndsProgram(F&& f, int* exit_code) {
  try {
    f();
  } catch (const platform::ProgramEnd& end) {
    if (exit_code) *exit_code = end.exit_code;
    return true;
  }
  return false;
}

}  // namespace kiv::testing
