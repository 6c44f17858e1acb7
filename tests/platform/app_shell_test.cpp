#include "platform/app_shell.hpp"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(AutomationRequested, OnlyByItsSwitch) {
  using Args = std::vector<std::string>;
  EXPECT_TRUE(automation_requested(Args{"kelvanto", "--automation"}));
  EXPECT_TRUE(automation_requested(Args{"kelvanto", "/tmp/a.png", "--automation"}));
  EXPECT_FALSE(automation_requested(Args{"kelvanto"}));
  EXPECT_FALSE(automation_requested(Args{"kelvanto", "/tmp/a.png"}));
  // The program's own path is no switch, nor is a file that merely carries the name.
  EXPECT_FALSE(automation_requested(Args{"--automation"}));
  EXPECT_FALSE(automation_requested(Args{"kelvanto", "--automation=1", "-automation"}));
  EXPECT_FALSE(automation_requested(Args{}));
}

}  // namespace
}  // namespace kel
