// The page commands end to end: the application runs against the stand-in
// platform server, its pages run the steps each test lays out, and the test
// checks the answers, the windows' real state, the files and the processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "page_driver.h"
#include "standin_client.h"
#include "standin_fixture.h"

namespace orvex::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* panel_url = "https://app.orvex.ir/app/legislation?standalone=1&sv=1.0.0.2";

// The update's test bytes, the same rule as the page's `testByte`.
std::string test_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + (i >> 8)) & 0xff);
  return bytes;
}

// Processes of the application started with `arg` as their first argument.
std::vector<pid_t> instances_with_argument(const std::string& arg) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = read_file(entry.path() / "cmdline");
    const auto end_of_program = cmdline.find('\0');
    if (end_of_program == std::string::npos) continue;
    if (cmdline.compare(end_of_program + 1, std::string::npos, arg + '\0') == 0) found.push_back(std::stoi(name));
  }
  return found;
}

// The frame that the window manager draws around the top-level window of
// process `pid` (the first it lists): _NET_FRAME_EXTENTS, left, right, top and
// bottom; empty when there is no such window or it has no extents (yet).
std::vector<long> frame_extents(pid_t pid) {
  std::istringstream ids(command_output("xprop -root _NET_CLIENT_LIST | sed 's/.*#//; s/,/ /g'"));
  for (std::string id; ids >> id;) {
    const std::string owner = command_output("xprop -id " + id + " _NET_WM_PID");
    if (owner.find("_NET_WM_PID(CARDINAL) = " + std::to_string(pid) + "\n") == std::string::npos) continue;
    const std::string extents = command_output("xprop -id " + id + " _NET_FRAME_EXTENTS");
    const auto values = extents.find(" = ");
    if (values == std::string::npos) return {};
    std::vector<long> sides;
    std::istringstream list(extents.substr(values + 3));
    for (long side = 0; list >> side; list.ignore(1, ',')) sides.push_back(side);
    return sides.size() == 4 ? sides : std::vector<long>{};
  }
  return {};
}

// Waits until the window manager shows a frame that `wanted` accepts; answers
// the last extents seen.
std::vector<long> wait_frame(pid_t pid, const std::function<bool(const std::vector<long>&)>& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  std::vector<long> seen = frame_extents(pid);
  while (!wanted(seen) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    seen = frame_extents(pid);
  }
  return seen;
}

class CommandsE2E : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    if (HasFatalFailure()) return;
    scratch_ = fs::path(std::getenv("ORVEX_E2E_SCRATCH")) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(scratch_ / "tmp");
    fs::create_directories(scratch_ / "bin");
    // A stand-in for the desktop's opener: records its arguments.
    const fs::path opener = scratch_ / "bin" / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (scratch_ / "xdg-open.args").string() << "\"\n";
    fs::permissions(opener, fs::perms::owner_all);

    ASSERT_TRUE(set_route(standin_, driver_page_route("app.orvex.ir")));
  }

  void TearDown() override {
    if (app_) (void)app_->stop();
  }

  void start_app() {
    auto program = app_executable();
    ASSERT_TRUE(program) << program.error();
    LaunchSpec spec;
    spec.program = *program;
    spec.env = {{"ORVEX_SHARED_SIGNIN", "0"},
                {"TMPDIR", (scratch_ / "tmp").string()},
                {"PATH", (scratch_ / "bin").string() + ":" + std::getenv("PATH")}};
    spec.label = "app";
    auto started = ChildProcess::start(spec);
    ASSERT_TRUE(started) << started.error();
    app_ = std::move(*started);
  }

  json run(const std::string& page, const std::string& code, std::chrono::milliseconds timeout = 30s) {
    return driver_.run(page, code, timeout);
  }

  fs::path scratch_;
  std::unique_ptr<ChildProcess> app_;
  PageDriver driver_{standin_};
};

TEST_F(CommandsE2E, AnswersAndRefusesByTheTable) {
  start_app();
  const json answers = run("main", R"(
    const r = {};
    const call = (name, args) => settle(shell.invoke(name, args || {}));
    for (const name of ['yemo_devtools', 'yemo_private_window', 'yemo_set_options', 'TTS_STOP', 'orvex_Window_ctl'])
      r[name] = await call(name);
    r.tts_available = await call('tts_available');
    r.tts_speak = await call('tts_speak', {text: 'hello'});
    r.tts_speak_without_text = await call('tts_speak', {});
    r.tts_speak_bad_rate = await call('tts_speak', {text: 'hello', rate: 'fast'});
    r.tts_stop = await call('tts_stop');
    r.ready = await call('orvex_app_ready');
    r.gate_open = await call('orvex_gate_open');
    r.gate_show = await call('orvex_gate_show');
    r.begin_negative = await call('orvex_update_begin', {filename: 'a.deb', total: -1});
    r.begin_fraction = await call('orvex_update_begin', {filename: 'a.deb', total: 1.5});
    r.begin_bad_name = await call('orvex_update_begin', {filename: '???.exe'});
    r.chunk_first = await call('orvex_update_chunk', {data: 'QQ'});
    r.install_first = await call('orvex_update_install');
    r.ctl_unknown = await call('orvex_window_ctl', {op: 'Close'});
    r.ctl_bad_width = await call('orvex_window_ctl', {op: 'close', width: 'wide'});
    r.ctl_no_op = await call('orvex_window_ctl', {});
    r.open_http = await call('orvex_open_window', {url: 'http://app.orvex.ir/app/legislation'});
    r.open_subdomain = await call('orvex_open_window', {url: 'https://www.app.orvex.ir/'});
    r.open_relative = await call('orvex_open_window', {url: '/app/legislation'});
    r.app_http = await call('orvex_open_app_window', {url: 'http://app.orvex.ir/'});
    r.app_bad = await call('orvex_open_app_window', {url: 'no address'});
    r.signin_state = await call('orvex_signin_state');
    r.signin_mint = await call('orvex_signin_mint', {access: 'token'});
    r.signin_share = await call('orvex_signin_share', {ticket: 'ticket'});
    r.signin_forget = await call('orvex_signin_forget');
    r.visible = await call('plugin:window|is_visible');
    return r;
  )");
  ASSERT_TRUE(answers.contains("ok")) << answers.dump();
  const json& r = answers["ok"];
  for (const char* name : {"yemo_devtools", "yemo_private_window", "yemo_set_options"})
    EXPECT_EQ(r[name], error(std::string(name) + ": command not found")) << name;
  // Names outside every table are refused by the permission check first.
  EXPECT_EQ(r["TTS_STOP"], error("TTS_STOP: not allowed"));
  EXPECT_EQ(r["orvex_Window_ctl"], error("orvex_Window_ctl: not allowed"));
  EXPECT_EQ(r["tts_available"], ok(false));  // no speech tool in the test system
  EXPECT_EQ(r["tts_speak"], error("no tts backend"));
  // Arguments are read before the speech tool is looked for.
  EXPECT_EQ(r["tts_speak_without_text"], error("tts_speak: invalid argument text: missing"));
  EXPECT_EQ(r["tts_speak_bad_rate"], error("tts_speak: invalid argument rate: expected a number"));
  EXPECT_EQ(r["tts_stop"], ok(nullptr));
  EXPECT_EQ(r["ready"], ok(nullptr));
  EXPECT_EQ(r["gate_open"], ok(nullptr));
  EXPECT_EQ(r["gate_show"], ok(nullptr));
  EXPECT_EQ(r["begin_negative"], error("orvex_update_begin: invalid argument total: expected an unsigned integer"));
  EXPECT_EQ(r["begin_fraction"], error("orvex_update_begin: invalid argument total: expected an unsigned integer"));
  EXPECT_EQ(r["begin_bad_name"], error("unsupported installer kind"));
  EXPECT_EQ(r["chunk_first"], error("no download in progress"));
  EXPECT_EQ(r["install_first"], error("no download in progress"));
  EXPECT_EQ(r["ctl_unknown"], error("orvex_window_ctl: unknown op"));
  EXPECT_EQ(r["ctl_bad_width"], error("orvex_window_ctl: invalid argument width: expected a number"));
  EXPECT_EQ(r["ctl_no_op"], error("orvex_window_ctl: invalid argument op: missing"));
  EXPECT_EQ(r["open_http"], error("orvex_open_window: foreign host refused"));
  EXPECT_EQ(r["open_subdomain"], error("orvex_open_window: foreign host refused"));
  EXPECT_EQ(r["open_relative"], error("orvex_open_window: bad address"));
  EXPECT_EQ(r["app_http"], error("foreign host refused"));
  EXPECT_EQ(r["app_bad"], error("bad address"));
  EXPECT_EQ(r["signin_state"], ok({{"signed_in", false}}));
  EXPECT_EQ(r["signin_mint"], ok(false));
  EXPECT_EQ(r["signin_share"], ok(false));
  EXPECT_EQ(r["signin_forget"], ok(false));
  EXPECT_EQ(r["visible"], ok(true));  // the refused close left the window open
  EXPECT_FALSE(fs::exists(scratch_ / "tmp" / "orvex-update" / "a.deb"));
}

TEST_F(CommandsE2E, SpeechGoesToTheSpeechTool) {
  // A speech tool that records each run's arguments, one run per line.
  const fs::path tool = scratch_ / "bin" / "spd-say";
  std::ofstream(tool) << "#!/bin/sh\nprintf '%s|' \"$@\" >> \"" << (scratch_ / "spd-say.log").string()
                      << "\"\necho >> \"" << (scratch_ / "spd-say.log").string() << "\"\n";
  fs::permissions(tool, fs::perms::owner_all);
  start_app();
  EXPECT_EQ(run("main", R"(return [
      await shell.invoke('tts_available'),
      await shell.invoke('tts_speak', {text: '-hello', lang: 'fa-IR', rate: 1.25}),
      await shell.invoke('tts_speak', {text: '  ', rate: 2}),
      await shell.invoke('tts_stop'),
    ];)"),
            ok({true, nullptr, nullptr, nullptr}));
  std::string log;
  for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(20ms))
    if ((log = read_file(scratch_ / "spd-say.log")).size() >= 30) break;
  // The speaking run is not waited for, so the stop's cancel run may log first.
  std::vector<std::string> runs;
  for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
    runs.push_back(log.substr(start, end - start));
  ASSERT_EQ(runs.size(), 3u) << log;
  EXPECT_EQ(runs[0], "-C|");
  std::sort(runs.begin() + 1, runs.end());
  EXPECT_EQ(runs[1], "-C|");
  EXPECT_EQ(runs[2], "-r|25|-l|fa|--|-hello|");
}

TEST_F(CommandsE2E, WindowControlReachesTheWindowsRealState) {
  start_app();
  // Each step makes one request and polls the window until it shows the result.
  const struct {
    const char* what;
    const char* code;
  } steps[] = {
      {"size", R"(
        const answer = await shell.invoke('orvex_window_ctl', {op: 'size', width: 1000, height: 700});
        return await until(async () => {
          const size = await shell.invoke('plugin:window|inner_size');
          const maximized = await shell.invoke('plugin:window|is_maximized');
          return {done: answer === null && !maximized && size.width === 1000 && size.height === 700, size, maximized};
        });)"},
      {"maximize", R"(
        await shell.invoke('orvex_window_ctl', {op: 'maximize'});
        return await until(() => shell.invoke('plugin:window|is_maximized'));)"},
      {"fullscreen", R"(
        await shell.invoke('orvex_window_ctl', {op: 'fullscreen'});
        return await until(() => shell.invoke('plugin:window|is_fullscreen'));)"},
      {"size leaves fullscreen", R"(
        await shell.invoke('orvex_window_ctl', {op: 'size'});
        return await until(async () => {
          const size = await shell.invoke('plugin:window|inner_size');
          const fullscreen = await shell.invoke('plugin:window|is_fullscreen');
          return {done: !fullscreen && size.width === 1280 && size.height === 800, size, fullscreen};
        });)"},
  };
  for (const auto& step : steps) {
    const json outcome = run("main", step.code);
    const json answer = outcome.value("ok", json());
    EXPECT_TRUE(answer == true || (answer.is_object() && answer.value("done", false))) << step.what << ": " << outcome;
  }

  // The frame as the window manager draws it, not the shell's own flag: none
  // at all, then a title bar again. The main window is the only one so far.
  const auto no_frame = [](const std::vector<long>& sides) { return sides == std::vector<long>{0, 0, 0, 0}; };
  const auto title_bar = [](const std::vector<long>& sides) { return sides.size() == 4 && sides[2] > 0; };
  const auto framed_at_start = wait_frame(app_->pid(), title_bar);
  ASSERT_TRUE(title_bar(framed_at_start)) << "no title bar at start: " << ::testing::PrintToString(framed_at_start);
  EXPECT_EQ(run("main", "return await shell.invoke('orvex_window_ctl', {op: 'frameless'});"), ok(nullptr));
  const auto frameless = wait_frame(app_->pid(), no_frame);
  EXPECT_TRUE(no_frame(frameless)) << "frameless, the window manager shows " << ::testing::PrintToString(frameless);
  EXPECT_EQ(run("main", "return await shell.invoke('orvex_window_ctl', {op: 'framed'});"), ok(nullptr));
  const auto framed = wait_frame(app_->pid(), title_bar);
  EXPECT_TRUE(title_bar(framed)) << "framed, the window manager shows " << ::testing::PrintToString(framed);

  // "front" takes the focus back from a further window that took it.
  EXPECT_EQ(run("main", R"(return await shell.invoke('orvex_open_window',
      {url: 'https://app.orvex.ir/app/legislation?win=private-front', label: 'private-front'});)"),
            ok(nullptr));
  EXPECT_EQ(run("private-front", R"(return await until(() => shell.invoke('plugin:window|is_focused'));)")["ok"], true);
  EXPECT_EQ(run("main", R"(
      await shell.invoke('orvex_window_ctl', {op: 'front'});
      return await until(() => shell.invoke('plugin:window|is_focused'));)")["ok"],
            true);

  // "close" closes the calling window (its page goes with it, so the step
  // reports first); the application lives on while a window is left.
  run("private-front", "setTimeout(() => shell.invoke('orvex_window_ctl', {op: 'close'}).then(() => 0, () => 0), 200); return null;");
  EXPECT_EQ(run("main", R"(return await until(async () =>
      !(await shell.invoke('plugin:window|get_all_windows')).includes('private-front'));)")["ok"],
            true);
  run("main", "setTimeout(() => shell.invoke('orvex_window_ctl', {op: 'close'}), 200); return null;");
  auto code = app_->wait_exit(10s);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  app_.reset();
}

TEST_F(CommandsE2E, AWindowThatClosesItselfLeavesTheOthersWorking) {
  start_app();
  for (int round = 0; round < 3; ++round) {
    const std::string page = "private-close-" + std::to_string(round);
    ASSERT_EQ(run("main", "return await shell.invoke('orvex_open_window', {url: 'https://app.orvex.ir/app/legislation?win=" +
                              page + "', label: '" + page + "'});"),
              ok(nullptr));
    ASSERT_EQ(run(page, "return 1;"), ok(1));
    // The answer of "close" may find the page already gone.
    run(page, "setTimeout(() => shell.invoke('orvex_window_ctl', {op: 'close'}).then(() => 0, () => 0), 0); return null;");
    EXPECT_EQ(run("main", "return await until(async () => !(await shell.invoke('plugin:window|get_all_windows')).includes('" +
                              page + "'));")["ok"],
              true);
  }
  EXPECT_EQ(run("main", "return await shell.invoke('orvex_app_ready');"), ok(nullptr));
}

TEST_F(CommandsE2E, TheMainWindowOnAnotherPermittedHostIsNotTheOwnPage) {
  ASSERT_TRUE(set_route(standin_, driver_page_route("www.orvex.ir")));
  start_app();
  run("main", "setTimeout(() => { location.href = 'https://www.orvex.ir/app/legislation?win=www'; }, 100); return null;");
  const json answers = run("www", R"(
    const call = (name, args) => settle(shell.invoke(name, args || {}));
    return {
      ready: await call('orvex_app_ready'),
      gate: await call('orvex_gate_show'),
      begin: await call('orvex_update_begin', {filename: 'a.deb'}),
      speech: await call('tts_available'),
    };)");
  EXPECT_EQ(answers, ok({{"ready", error("ready: not the application's own page")},
                         {"gate", error("gate: not the application's own page")},
                         {"begin", error("update: not the application's own page")},
                         {"speech", ok(false)}}));
}

TEST_F(CommandsE2E, TaskCommandsRunSideBySide) {
  start_app();
  const json answers = run("main", R"(
    const open = (label) => settle(shell.invoke('orvex_open_window',
        {url: 'https://app.orvex.ir/app/legislation?win=' + label, label: label}));
    const [first, second, same, again] =
        await Promise.all([open('private-a'), open('private-b'), open('private-c'), open('private-c')]);
    const windows = (await shell.invoke('plugin:window|get_all_windows')).sort();
    return {first, second, same: [same, again], windows};)");
  ASSERT_TRUE(answers.contains("ok")) << answers.dump();
  EXPECT_EQ(answers["ok"]["first"], ok(nullptr));
  EXPECT_EQ(answers["ok"]["second"], ok(nullptr));
  // Two calls with one label: one builds the window; the other either finds
  // it or, when both passed the lookup together, gets the shell's refusal.
  const json& same = answers["ok"]["same"];
  EXPECT_TRUE(same[0] == ok(nullptr) || same[1] == ok(nullptr)) << same;
  EXPECT_EQ(answers["ok"]["windows"], json({"main", "private-a", "private-b", "private-c"}));
}

// Pushes `size` test bytes in pieces of `piece` bytes from the main page.
std::string push_update_code(const std::string& filename, std::size_t size, std::size_t piece) {
  return R"(
    const size = )" + std::to_string(size) + R"(, piece = )" + std::to_string(piece) + R"(;
    const testByte = i => (i * 7 + Math.floor(i / 256)) & 255;
    const path = await shell.invoke('orvex_update_begin', {filename: ')" + filename + R"(', total: size});
    const answers = [];
    for (let start = 0; start < size; start += piece) {
      const end = Math.min(size, start + piece);
      let binary = '';
      for (let i = start; i < end; ++i) binary += String.fromCharCode(testByte(i));
      answers.push(await shell.invoke('orvex_update_chunk', {data: btoa(binary)}));
    }
    return {path, answers};
  )";
}

TEST_F(CommandsE2E, UpdateProgressReachesEveryWindowAndTheDebOpens) {
  start_app();
  ASSERT_EQ(run("main", R"(return await shell.invoke('orvex_open_window',
      {url: 'https://app.orvex.ir/app/legislation?win=private-1', label: 'private-1'});)"),
            ok(nullptr));
  for (const char* page : {"main", "private-1"}) ASSERT_EQ(run(page, "return await window.listening;"), ok(true)) << page;

  constexpr std::size_t size = 5 * 1024 * 1024, piece = 64 * 1024;
  const json pushed = run("main", push_update_code("Orvex Setup 1.0.deb", size, piece), 120s);
  ASSERT_TRUE(pushed.contains("ok")) << pushed.dump();
  const fs::path file = scratch_ / "tmp" / "orvex-update" / "OrvexSetup1.0.deb";
  EXPECT_EQ(pushed["ok"]["path"], file.string());
  const json& answers = pushed["ok"]["answers"];
  ASSERT_EQ(answers.size(), size / piece);
  for (std::size_t i = 0; i < answers.size(); ++i) ASSERT_EQ(answers[i], (i + 1) * piece) << i;
  EXPECT_EQ(read_file(file), test_bytes(size));
  struct stat folder {};
  ASSERT_EQ(stat(file.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  // Every event, in order, in both windows that listen.
  for (const char* page : {"main", "private-1"}) {
    const json seen = run(page, R"(
      return await until(() => ({done: window.progressEvents.length >= 80, events: window.progressEvents}), 10000);)");
    ASSERT_TRUE(seen["ok"].contains("events")) << page << ": " << seen.dump().substr(0, 500);
    const json& events = seen["ok"]["events"];
    ASSERT_EQ(events.size(), 80u) << page;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const std::uint64_t received = (i + 1) * piece;
      // The share is taken in double precision, so 0.575 of the file counts as 57.
      const double percent = std::round(static_cast<double>(received) / static_cast<double>(size) * 100.0);
      const json expected = {{"received", received}, {"total", size}, {"percent", static_cast<int>(percent)}};
      ASSERT_EQ(events[i], expected) << page << " event " << i;
    }
    // The page sees the members in the order received, total, percent.
    EXPECT_EQ(run(page, "return JSON.stringify(window.progressEvents[0]);"),
              ok(R"({"received":65536,"total":5242880,"percent":1})"))
        << page;
  }

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(run("main", "return await shell.invoke('orvex_update_install');"), ok(file.string()));
  auto code = app_->wait_exit(20s);
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_GE(ended - asked, 800ms);
  // Ended through the event loop at the exit delay, not by the watchdog.
  EXPECT_EQ(app_->output(Stream::err).find("update: the event loop did not end after the install"), std::string::npos);
  EXPECT_EQ(read_file(scratch_ / "xdg-open.args"), file.string() + "\n");
  app_.reset();
}

TEST_F(CommandsE2E, AnAppImageIsMadeExecutableAndRun) {
  start_app();
  const fs::path marker = scratch_ / "appimage-ran";
  // The marker appears whole, renamed into place once written.
  const std::string script = "#!/bin/sh\\necho \"$0\" > " + marker.string() + ".part && mv " + marker.string() +
                             ".part " + marker.string() + "\\n";
  const json installed = run("main", R"(
    const path = await shell.invoke('orvex_update_begin', {filename: 'orvex.AppImage'});
    const text = ')" + script + R"(';
    const half = Math.floor(text.length / 2);
    await shell.invoke('orvex_update_chunk', {data: btoa(text.slice(0, 3 * Math.floor(half / 3)))});
    await shell.invoke('orvex_update_chunk', {data: btoa(text.slice(3 * Math.floor(half / 3)))});
    return await shell.invoke('orvex_update_install');
  )");
  const fs::path file = scratch_ / "tmp" / "orvex-update" / "orvex.AppImage";
  EXPECT_EQ(installed, ok(file.string()));
  auto code = app_->wait_exit(20s);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  app_.reset();
  for (int i = 0; i < 1000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_file(marker), file.string() + "\n");
}

// Begins, fills and installs a two-byte .deb from the main page, then runs
// `then` in the page; the step answers the installer's path.
std::string install_then(const std::string& then) {
  return R"(
    await shell.invoke('orvex_update_begin', {filename: 'a.deb', total: 2});
    await shell.invoke('orvex_update_chunk', {data: 'QUI='});
    const path = await shell.invoke('orvex_update_install');
    )" + then + R"(
    return path;)";
}

// The lines of a sanitizer report in a program's standard error.
std::string sanitizer_report(const std::string& err) {
  std::string found;
  for (std::size_t start = 0, end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = err.substr(start, end - start);
    if (line.find("Sanitizer") != std::string::npos || line.find("runtime error:") != std::string::npos)
      found += line + "\n";
  }
  return found;
}

// After an install the process ends through its event loop: at the exit
// delay, at once when the last window closes first, or by the watchdog when
// a command holds the loop. Each way ends with code 0 and leaves no report.
TEST_F(CommandsE2E, AfterAnInstallTheProcessEndsThroughItsEventLoop) {
  // A speech tool whose cancel run never ends, so tts_stop holds the loop.
  const fs::path tool = scratch_ / "bin" / "spd-say";
  std::ofstream(tool) << "#!/bin/sh\nexec sleep 60\n";
  fs::permissions(tool, fs::perms::owner_all);
  // Which way it ended is told by the watchdog's own line, not by a time: on
  // a loaded machine the page's steps alone can take seconds. The exit delay
  // and the watchdog's limit are lower bounds, which load cannot break.
  const struct {
    const char* what;
    std::string then;
    std::chrono::milliseconds earliest;
    bool by_watchdog;
  } cases[] = {
      {"normal exit", "", 800ms, false},
      {"last window closed early", "setTimeout(() => shell.invoke('orvex_window_ctl', {op: 'close'}), 300);", 0ms,
       false},
      {"last window closed about the exit delay",
       "setTimeout(() => shell.invoke('orvex_window_ctl', {op: 'close'}), 850);", 0ms, false},
      {"loop held by a command", "setTimeout(() => shell.invoke('tts_stop'), 100);", 5500ms, true},
  };
  const std::string watchdog_line = "update: the event loop did not end after the install; ending the process\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each run's page starts its steps afresh.
    ASSERT_TRUE(reset_standin(standin_));
    ASSERT_TRUE(set_route(standin_, driver_page_route("app.orvex.ir")));
    PageDriver driver(standin_);
    start_app();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.run("main", install_then(c.then)), ok((scratch_ / "tmp" / "orvex-update" / "a.deb").string()));
    auto code = app_->wait_exit(20s);
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_GE(took, c.earliest);
    const std::string err = app_->output(Stream::err);
    EXPECT_EQ(err.find(watchdog_line) != std::string::npos, c.by_watchdog) << err;
    EXPECT_EQ(sanitizer_report(err), "");
    app_.reset();
  }
}

TEST_F(CommandsE2E, SecondInstanceStartsOnTheSerialisedAddress) {
  start_app();
  EXPECT_EQ(run("main", R"(return await shell.invoke('orvex_open_app_window',
      {url: 'https://APP.Orvex.ir:443/app/legislation?win=second'});)"),
            ok(nullptr));
  const std::string serialised = "https://app.orvex.ir/app/legislation?win=second";
  const json second = run("second", "return {href: location.href, panel: window.__OX_PANEL_URL};");
  EXPECT_EQ(second, ok({{"href", serialised}, {"panel", serialised}}));
  const auto instances = instances_with_argument(serialised);
  EXPECT_EQ(instances.size(), 1u);
  for (pid_t pid : instances) kill(pid, SIGTERM);
}

TEST_F(CommandsE2E, FurtherWindowsGetTheBridgeAndGateWindowsCallNothing) {
  start_app();
  const json opened = run("main", R"(
    const call = (args) => settle(shell.invoke('orvex_open_window', args));
    return {
      gate: await call({url: 'https://app.orvex.ir/app/legislation?win=gate'}),
      privately: await call({url: 'https://app.orvex.ir/app/legislation?win=private-2', label: 'private-2',
                             title: '', width: 100, height: 100}),
    };)");
  EXPECT_EQ(opened, ok({{"gate", ok(nullptr)}, {"privately", ok(nullptr)}}));

  // The gate window has the bridge but no command passes for it.
  const json gate = run("gate", R"(
    const names = ['tts_stop', 'tts_speak', 'tts_available', 'orvex_app_ready', 'orvex_gate_open', 'orvex_gate_show',
                   'orvex_window_ctl', 'orvex_open_window', 'orvex_signin_mint', 'orvex_update_begin',
                   'orvex_update_chunk', 'orvex_signin_share', 'orvex_signin_state', 'orvex_signin_forget',
                   'orvex_update_install', 'orvex_open_app_window', 'orvex_signin_forget_here'];
    const refused = [];
    for (const name of names) {
      const outcome = await settle(shell.invoke(name, {op: 'close', url: location.href, text: 'x', filename: 'a.deb', data: 'QQ'}));
      if (outcome.error === name + ': not allowed') refused.push(name);
    }
    return {panel: window.__OX_PANEL_URL, bridge: window.__ORVEX_DESKTOP_BRIDGE_INSTALLED__ === true, refused: refused.length};)");
  EXPECT_EQ(gate, ok({{"panel", panel_url}, {"bridge", true}, {"refused", 17}}));

  // A private window may call commands but is not the application's own page.
  const json further = run("private-2", R"(
    const call = (name, args) => settle(shell.invoke(name, args || {}));
    return {
      panel: window.__OX_PANEL_URL,
      title: await shell.invoke('plugin:window|title'),
      size: await shell.invoke('plugin:window|inner_size'),
      ready: await call('orvex_app_ready'),
      gate: await call('orvex_gate_show'),
      begin: await call('orvex_update_begin', {filename: 'evil.deb'}),
      chunk: await call('orvex_update_chunk', {data: 'QQ'}),
      install: await call('orvex_update_install'),
      signin: await call('orvex_signin_state'),
    };)");
  EXPECT_EQ(further, ok({{"panel", panel_url},
                         {"title", ""},
                         {"size", {{"width", 480}, {"height", 360}}},
                         {"ready", error("ready: not the application's own page")},
                         {"gate", error("gate: not the application's own page")},
                         {"begin", error("update: not the application's own page")},
                         {"chunk", error("update: not the application's own page")},
                         {"install", error("update: not the application's own page")},
                         {"signin", error("no")}}));
  EXPECT_FALSE(fs::exists(scratch_ / "tmp" / "orvex-update"));

  // Known labels are brought forward and keep their page.
  ASSERT_TRUE(clear_requests(standin_));
  EXPECT_EQ(run("main", R"(return {
      again: await shell.invoke('orvex_open_window', {url: 'https://app.orvex.ir/app/legislation?win=gate-again'}),
      main: await shell.invoke('orvex_open_window', {url: 'https://app.orvex.ir/app/legislation?win=main-again', label: 'main'}),
      windows: (await shell.invoke('plugin:window|get_all_windows')).sort(),
    };)"),
            ok({{"again", nullptr}, {"main", nullptr}, {"windows", {"main", "orvex-gate", "private-2"}}}));
  auto logged = requests(standin_);
  ASSERT_TRUE(logged);
  for (const auto& request : *logged) EXPECT_EQ(request.query.find("again"), std::string::npos) << request.target;
  EXPECT_EQ(run("gate", "return location.search;"), ok("?win=gate"));
}

}  // namespace
}  // namespace orvex::e2e
