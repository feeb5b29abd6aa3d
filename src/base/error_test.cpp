#include "base/error.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

struct Detail {
  int code;
};

TEST(ResultTest, HoldsAValueOrAnErrorNeverNeither) {
  const Result<std::string> value = std::string("v");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "v");

  const Result<std::string> failed = Error::WithDetail("refused", Detail{7});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "refused");
  ASSERT_NE(failed.error().As<Detail>(), nullptr);
  EXPECT_EQ(failed.error().As<Detail>()->code, 7);

  // A caller that meant to fail but passed no error gets a failure with a
  // text, not a result that is neither.
  const Result<std::string> neither = Error();
  ASSERT_FALSE(neither.ok());
  EXPECT_EQ(neither.error().message(), kResultWithoutError);
}

}  // namespace
}  // namespace base
