#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/shared_library.h"

using testing::AllOf;
using testing::HasSubstr;

// A library or function that is not there is a message naming it, never a crash later.
TEST(SharedLibrary, SaysWhichLibraryOrFunctionIsMissing) {
  const auto missing = platform::SharedLibrary::Open("libtarnwhistle-absent.so.1");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("cannot load libtarnwhistle-absent.so.1"));

  const auto libc = platform::SharedLibrary::Open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error();
  const auto length = libc->Find<std::size_t (*)(const char*)>("strlen");
  ASSERT_TRUE(length);
  EXPECT_EQ((*length)("four"), 4u);
  const auto absent = libc->Find<void (*)()>("tarnwhistle_absent");
  ASSERT_FALSE(absent);
  EXPECT_THAT(absent.error(), AllOf(HasSubstr("libc.so.6"), HasSubstr("tarnwhistle_absent")));
}
