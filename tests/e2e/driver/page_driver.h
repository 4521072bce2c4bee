// Driving the application's pages from an end-to-end test. The driver page
// (driver_page.html, served at the panel's path) runs the steps the test lays
// out as routes /__e2e/step/<page>/<n> and posts each outcome to the
// stand-in's mailbox; `page` is the page's `win` parameter ("main" when absent).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "standin_client.h"

namespace orvex::e2e {

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// GET /app/legislation on `host` answered with the driver page.
Route driver_page_route(const std::string& host, Headers extra_headers = {});

// Step outcomes as the driver page reports them.
nlohmann::json ok(nlohmann::json value);
nlohmann::json error(const std::string& text);

class PageDriver {
 public:
  explicit PageDriver(StandIn& standin) : standin_(standin) {}

  // Runs `code` (the body of an async function; `shell` is the page API) in
  // the page named `page` and answers {"ok": value} or {"error": text}.
  nlohmann::json run(const std::string& page, const std::string& code,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // `page` has been replaced by a new document, whose driver counts its
  // steps from 0 again.
  void new_document(const std::string& page);

 private:
  StandIn& standin_;
  std::map<std::string, int> next_step_;
  std::map<std::string, std::string> results_;
};

}  // namespace orvex::e2e
