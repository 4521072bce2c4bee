// Task commands in a real shell: a body that throws on the run time's worker
// is answered like a synchronous one, and the process lives on.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "commands/dispatch.h"
#include "shell_fixture.h"

namespace orvex {
namespace {

using webshell::Json;
using webshell::Request;

constexpr const char* plain_page = "<!doctype html><html><body>page</body></html>";

void throws_at_once(Request&) { throw std::runtime_error("broken"); }

void answers_then_throws(Request& request) {
  request.reply.resolve("answered");
  throw std::runtime_error("broken");
}

// Hands the reply on, as the sign-in commands hand it to their job, then throws.
void hands_on_then_throws(Request& request) {
  std::thread([reply = std::move(request.reply)]() mutable { reply.resolve("from the job"); }).detach();
  throw std::logic_error("broken");
}

TEST(CommandTask, ABodyThatThrowsIsAnsweredCommandFailed) {
  webshell::test::ShellSetup setup;
  setup.raw_assets["/index.html"] = plain_page;
  setup.handler = [](Request& request) {
    if (request.command == "orvex_boom") {
      spawn_command_task(request, throws_at_once);
    } else if (request.command == "orvex_answered") {
      spawn_command_task(request, answers_then_throws);
    } else if (request.command == "orvex_handed") {
      spawn_command_task(request, hands_on_then_throws);
    } else {
      return false;
    }
    return true;
  };
  std::vector<Json> results;
  auto ran = webshell::test::run_shell(setup, [&](webshell::App& app) {
    auto main = webshell::test::open_window(app, "main", webshell::WindowUrl::local("index.html"));
    for (const char* call : {"orvex_boom", "orvex_answered", "orvex_handed", "orvex_boom"})
      results.push_back(webshell::test::settle(main, std::string("__ORVEX_SHELL__.invoke('") + call + "')"));
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(results, (std::vector<Json>{Json::parse(R"({"err":"orvex_boom: command failed"})"),
                                        Json::parse(R"({"ok":"answered"})"), Json::parse(R"({"ok":"from the job"})"),
                                        Json::parse(R"({"err":"orvex_boom: command failed"})")}));
}

}  // namespace
}  // namespace orvex
