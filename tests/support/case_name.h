#pragma once

#include <gtest/gtest.h>

#include <string>

// Names a parameterised case after the `name` field of its parameter.
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& param) const {
    return param.param.name;
  }
};
