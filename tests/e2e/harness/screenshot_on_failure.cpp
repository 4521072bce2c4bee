// Built into every end-to-end test: the first failed assertion of a test takes
// a screenshot while the test's windows are still on screen (the wrapper's own
// screenshot comes after every window is gone).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "child_process.h"

namespace orvex::e2e {
namespace {

std::string file_name_for(const ::testing::TestInfo& info) {
  std::string name = std::string(info.test_suite_name()) + "." + info.name();
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

class ScreenshotOnFailure : public ::testing::EmptyTestEventListener {
  // Kept here: gtest holds its own lock while it reports a result, so the
  // current test cannot be asked for then.
  void OnTestStart(const ::testing::TestInfo& info) override {
    name_ = file_name_for(info);
    taken_ = false;
  }
  void OnTestEnd(const ::testing::TestInfo&) override { name_ = "outside-tests"; }

  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed() || taken_ || std::getenv("DISPLAY") == nullptr) return;
    taken_ = true;
    auto shot = take_screenshot(name_ + "-failure");
    if (shot) {
      std::fprintf(stderr, "screenshot of the failure: %s\n", shot->c_str());
    } else {
      std::fprintf(stderr, "no screenshot of the failure: %s\n", shot.error().c_str());
    }
  }

  std::string name_ = "outside-tests";
  bool taken_ = false;
};

[[maybe_unused]] const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ScreenshotOnFailure);
  return true;
}();

}  // namespace
}  // namespace orvex::e2e
