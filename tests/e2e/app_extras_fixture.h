// The fixture of the app feature, release, webhook and formation tests: the
// real binary configured against a fake platform that holds one app.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "support/fake_platform_state.h"
#include "e2e/resource_test.h"

namespace testsupport {

using fake::Body;

class OneAppTest : public ResourceTest {
 protected:
  explicit OneAppTest(std::string app_name) : app_name_(std::move(app_name)) {}

  void SetUp() override {
    ResourceTest::SetUp();
    app_id_ = platform_.CreateApp(app_name_);
  }

  const std::string app_name_;
  std::string app_id_;  // the app's platform identifier
};

}  // namespace testsupport
