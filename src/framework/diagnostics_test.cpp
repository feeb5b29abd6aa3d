#include "framework/diagnostics.h"

#include <gtest/gtest.h>

namespace framework {
namespace {

// The host rejects a whole answer for one invalid byte in a diagnostic.
TEST(DiagnosticsTest, EveryTextIsMadeValidUTF8) {
  Diagnostic error = ErrorDiagnostic(
      ErrorAt({PathStep::Attribute("vars"), PathStep::Key("K\xff")}, "502 Bad\xff Gateway"),
      "last read: '\xc3'");
  EXPECT_EQ(error.summary, "502 Bad\uFFFD Gateway");
  EXPECT_EQ(error.detail, "last read: '\uFFFD'");
  ASSERT_TRUE(error.attribute.has_value());
  EXPECT_EQ(*error.attribute,
            (AttributePath{PathStep::Attribute("vars"), PathStep::Key("K\uFFFD")}));
  EXPECT_EQ(WarningDiagnostic("caf\xe9").summary, "caf\uFFFD");
  EXPECT_EQ(WarningDiagnostic("caf\u00e9").summary, "caf\u00e9");
}

}  // namespace
}  // namespace framework
