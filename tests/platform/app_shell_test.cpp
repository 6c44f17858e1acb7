#include "platform/app_shell.hpp"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(AutomationRequested, OnlyByItsSwitchOrVariable) {
  using Args = std::vector<std::string>;
  EXPECT_TRUE(automation_requested(Args{"kelvanto", "--automation"}, nullptr));
  EXPECT_TRUE(automation_requested(Args{"kelvanto", "/tmp/a.png", "--automation"}, nullptr));
  EXPECT_TRUE(automation_requested(Args{"kelvanto"}, "1"));
  EXPECT_FALSE(automation_requested(Args{"kelvanto"}, nullptr));
  EXPECT_FALSE(automation_requested(Args{"kelvanto"}, ""));
  EXPECT_FALSE(automation_requested(Args{"kelvanto"}, "0"));
  // The program's own path is no switch, nor is a file that merely carries the name.
  EXPECT_FALSE(automation_requested(Args{"--automation"}, nullptr));
  EXPECT_FALSE(automation_requested(Args{"kelvanto", "--automation=1", "-automation"}, nullptr));
  EXPECT_FALSE(automation_requested(Args{}, nullptr));
}

}  // namespace
}  // namespace kel
