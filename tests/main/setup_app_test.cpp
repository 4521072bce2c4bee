// The setup hook in a real window shell: the main window's globals, the speech
// relay through the shell's page API, and the offline page with the status of
// each failure and the retry of start_url.
#include "shell_setup/setup_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "local_http_server.h"
#include "startup/window_title.h"
#include "webshell_testing.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using orvex::testing::HttpReply;
using orvex::testing::LocalHttpServer;
namespace shell_testing = webshell::testing;

const std::string panel_page = "<!doctype html><title>panel</title><script>window.__atFirstScript = "
                               "[window.__OX_PANEL_URL, window.__OX_BOOT_LANG];</script>";

// A script sent while a document is being replaced gets no answer, so each
// try is short and the waits below try again.
webshell::Json evaluate(const webshell::Window& window, const std::string& body) {
  auto result = shell_testing::evaluate_now(window, body, 1s);
  return result ? *result : webshell::Json("error: " + result.error());
}

bool offline_page_shown(const webshell::Window& window) {
  return shell_testing::spin_until(
      [&] { return evaluate(window, "return !!document.getElementById('r') && typeof U === 'string';") == true; },
      20s);
}

std::string status_line(int status) {
  return "\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error " + std::to_string(status);
}

TEST(SetupApp, MainWindowGlobalsAndOfflinePage) {
  setenv("ORVEX_SHARED_SIGNIN", "0", 1);
  setenv("LANG", "fa_IR.UTF-8", 1);
  LocalHttpServer server([](const std::string&) { return HttpReply{200, "text/html", panel_page}; });
  const std::string start_url = server.origin() + "/app/legislation?standalone=1&q=\"<x>\"";

  webshell::Builder builder;
  builder.context.product_name = "Orvex-legislation";
  builder.context.identifier = "io.orvex.desktop.legislation";
  builder.context.permissions = [](auto, auto, auto, const auto&) { return true; };
  // Speech commands that answer at once, so that the bridge's relay can be
  // seen through the shell's real page API.
  std::vector<webshell::Json> spoken;
  builder.handler = [&](webshell::Request& request) {
    if (request.command == "tts_available") {
      request.reply.resolve(true);
    } else if (request.command == "tts_speak") {
      spoken.push_back(request.args);
      request.reply.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  };
  bool checked = false;
  builder.setup = [&](webshell::App& app) {
    Status built = setup_app(app, {std::string(english_title), start_url,
                                   {std::nullopt, "io.orvex.desktop.legislation", "Orvex-legislation"}});
    app.post([&, app] {
      // Ends the loop however the checks below end.
      std::unique_ptr<void, std::function<void(void*)>> exit_at_end(reinterpret_cast<void*>(1),
                                                                    [app](void*) { app.request_exit(0); });
      const auto main = app.window("main");
      ASSERT_TRUE(main);
      ASSERT_TRUE(shell_testing::spin_until([&] { return evaluate(*main, "return document.title;") == "panel"; }));
      EXPECT_EQ(evaluate(*main, "return __atFirstScript;"), webshell::Json::array({start_url, ""}));
      evaluate(*main, "window.__pong = false; addEventListener('message', e => { if (e.data.type === "
                      "'orvex.tts.pong') __pong = true; }); postMessage({type: 'orvex.tts.ping'}, '*'); return true;");
      EXPECT_TRUE(shell_testing::spin_until([&] { return evaluate(*main, "return __pong;") == true; }));
      evaluate(*main, "postMessage({type: 'orvex.tts.speak', text: ' salam ', lang: 'fa-IR', rate: 1.5}, '*');"
                      "return true;");
      EXPECT_TRUE(shell_testing::spin_until([&] { return !spoken.empty(); }));
      EXPECT_EQ(spoken, std::vector<webshell::Json>{(webshell::Json{{"text", "salam"}, {"lang", "fa-IR"}, {"rate", 1.5}})});

      ASSERT_TRUE(main->navigate("http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/"));
      ASSERT_TRUE(offline_page_shown(*main));
      EXPECT_EQ(evaluate(*main, "return document.querySelector('small').textContent;"), status_line(12));
      EXPECT_EQ(evaluate(*main, "return U;"), start_url);
      // The page's title is window_title() taken anew, not the window's.
      EXPECT_EQ(evaluate(*main, "return document.title;"), std::string(persian_title));

      ASSERT_TRUE(main->navigate("http://no-such-host.invalid/"));
      ASSERT_TRUE(shell_testing::spin_until(
          [&] { return evaluate(*main, "return document.querySelector('small')?.textContent;") == status_line(13); },
          20s));
      evaluate(*main, "document.getElementById('r').click(); return true;");
      EXPECT_TRUE(shell_testing::spin_until([&] { return evaluate(*main, "return document.title;") == "panel"; }, 5s));
      checked = true;
    });
    return built;
  };
  auto code = webshell::run(std::move(builder));
  ASSERT_TRUE(code) << code.error();
  EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace orvex
