// Starts signin_test_server.py for one test fixture and reads what it saw.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <sstream>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shared_signin/http_client.h"

#include "test_support.h"

namespace orvex::signin::testing_support {

struct SeenRequest {
  std::string listener;  // "main", "other" (another origin) or "plain" (HTTP)
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const {
    const auto same = [](std::string_view a, std::string_view b) {
      return a.size() == b.size() &&
             std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
    };
    for (const auto& [key, value] : headers) {
      if (same(key, name)) return value;
    }
    return std::nullopt;
  }
};

class SigninTestServer {
 public:
  SigninTestServer() {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      const std::string dir = dir_.path().string();
      ::execlp("python3", "python3", ORVEX_SIGNIN_TEST_SERVER, dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* from_server = ::fdopen(out[0], "r");
    char line[64] = {};
    if (from_server && std::fgets(line, sizeof line, from_server)) {
      std::sscanf(line, "%d %d %d", &port_, &other_port_, &plain_port_);
    }
    if (from_server) std::fclose(from_server);
  }
  ~SigninTestServer() { stop(); }
  SigninTestServer(const SigninTestServer&) = delete;
  SigninTestServer& operator=(const SigninTestServer&) = delete;

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // Another origin of the same server (same certificate), and plain HTTP.
  std::string other_origin() const { return "https://127.0.0.1:" + std::to_string(other_port_); }
  std::string plain_origin() const { return "http://127.0.0.1:" + std::to_string(plain_port_); }
  std::string ca_file() const { return (dir_.path() / "ca.pem").string(); }

  // How each path answers; see signin_test_server.py.
  void set_scenario(const nlohmann::json& scenario) const {
    write_file(dir_.path() / "scenario.json", scenario.dump());
  }
  // One path answering `status` with `body`.
  void answer(const std::string& path, int status, const std::string& body, const std::string& mode = "normal") const {
    set_scenario({{path, {{"status", status}, {"body", body}, {"mode", mode}}}});
  }

  std::vector<SeenRequest> requests() const {
    std::vector<SeenRequest> seen;
    std::istringstream lines(read_file(dir_.path() / "requests.jsonl"));
    std::string line;
    while (std::getline(lines, line)) {
      const auto entry = nlohmann::json::parse(line);
      SeenRequest request{entry["listener"], entry["method"], entry["path"], {}, {}};
      for (const auto& header : entry["headers"]) request.headers.emplace_back(header[0], header[1]);
      const std::string hex = entry["body_hex"];
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        request.body += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      }
      seen.push_back(std::move(request));
    }
    return seen;
  }
  void clear_requests() const { std::filesystem::remove(dir_.path() / "requests.jsonl"); }

 private:
  ScratchDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  int other_port_ = 0;
  int plain_port_ = 0;
};

// A suite that shares one server; every test starts with no request seen,
// the origin setting pointing at the server and a client that trusts it.
class SigninServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new SigninTestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->running());
    server_->clear_requests();
  }

  inline static SigninTestServer* server_ = nullptr;
  ScopedEnv origin_{"ORVEX_SIGNIN_ORIGIN", server_->origin()};
  std::shared_ptr<const HttpClient> client_ = http_client(HttpClientConfig{.ca_file = server_->ca_file()});
};

}  // namespace orvex::signin::testing_support
