// A FIFO named signed-out-at in the sign-in directory, as a user may find
// one there: the application still opens its window and shows the panel,
// and its watch still sees a real marker once the FIFO is gone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "child_process.h"
#include "shared_signin/shared_record.h"
#include "shared_signin/signin_dir.h"
#include "standin_client.h"
#include "standin_fixture.h"

namespace orvex::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class PlantedMarker : public StandInTest {};

TEST_F(PlantedMarker, AFifoInTheMarkersPlaceDoesNotStopTheWindow) {
  // The directory the application picks by itself (the runtime folder).
  const fs::path directory = signin::signin_dir();
  fs::create_directories(directory);
  const fs::path marker = directory / "signed-out-at";
  ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);

  auto program = app_executable();
  ASSERT_TRUE(program) << program.error();
  LaunchSpec spec;
  spec.program = *program;
  spec.unset_env = {"ORVEX_SHARED_SIGNIN", "ORVEX_SIGNIN_DIR"};
  spec.label = "app";
  auto app = ChildProcess::start(spec);
  ASSERT_TRUE(app) << app.error();

  auto loaded = wait_result_named(standin_, "panel-load", 60s);
  ASSERT_TRUE(loaded) << "no window with the panel: " << loaded.error();
  EXPECT_TRUE(take_screenshot("planted-marker-window"));
  // A few cycles of the watch pass over the FIFO without a reaction.
  std::this_thread::sleep_for(3500ms);
  EXPECT_FALSE(
      (*app)->wait_for_line(Stream::err, "[orvex-signin] signed out elsewhere", 10ms).ok());

  fs::remove(marker);
  std::ofstream(marker) << signin::now_ms() + 60000 << "\n";
  EXPECT_TRUE((*app)->wait_for_line(Stream::err, "[orvex-signin] signed out elsewhere", 10s))
      << "the watch no longer reads the marker";
  auto reloaded = wait_result_named(standin_, "panel-load", 30s);
  EXPECT_TRUE(reloaded) << reloaded.error();
  (void)(*app)->stop();
}

}  // namespace
}  // namespace orvex::e2e
