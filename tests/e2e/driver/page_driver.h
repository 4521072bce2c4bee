// Driving the application's pages from an end-to-end test. The driver page
// (driver_page.html, served at the panel's path) runs the steps of the
// harness's driver (run_in_page); `page` is the page's `win` parameter
// ("main" when absent).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "orvex/result.h"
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
  // the page named `page` and answers {"ok": value} or {"error": text}, the
  // error "no answer from page <page>: …" when none came.
  nlohmann::json run(const std::string& page, const std::string& code,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Waits for a new document of `page`: one that reported ready after the
  // last step for `page` was queued. A step queued after a document has gone
  // goes to the next one, but one taken by a document just before it goes
  // is lost: after a navigation, wait for the new document before the next
  // step.
  Status wait_for_new_document(const std::string& page,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  StandIn& standin_;
  // How many mailbox entries there were when the page's last step was queued.
  std::map<std::string, std::size_t> mailbox_mark_;
};

}  // namespace orvex::e2e
