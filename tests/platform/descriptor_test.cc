#include "platform/descriptor.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kiv::platform {
namespace {

TEST(DescriptorIsOpenTest, OpenClosedAndNegative) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_TRUE(DescriptorIsOpen(fds[0]));
  EXPECT_TRUE(DescriptorIsOpen(fds[1]));
  close(fds[1]);
  EXPECT_TRUE(DescriptorIsOpen(fds[0]));
  EXPECT_FALSE(DescriptorIsOpen(fds[1]));
  close(fds[0]);
  EXPECT_FALSE(DescriptorIsOpen(fds[0]));
  EXPECT_FALSE(DescriptorIsOpen(-1));
}

}  // namespace
}  // namespace kiv::platform
