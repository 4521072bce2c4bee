#include "page_driver.h"

#include <fstream>
#include <iterator>

namespace orvex::e2e {

using nlohmann::json;

namespace {

Result<std::size_t> mailbox_entries(StandIn& standin) {
  auto stats = control_call(standin, "GET", "/stats");
  if (!stats) return fail(stats.error());
  return stats->value("results", std::size_t{0});
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Route driver_page_route(const std::string& host, Headers extra_headers) {
  Route page;
  page.method = "GET";
  page.host = host;
  page.path = "/app/legislation";
  page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  page.headers.insert(page.headers.end(), extra_headers.begin(), extra_headers.end());
  page.body = read_file(ORVEX_DRIVER_PAGE_FILE);
  return page;
}

json ok(json value) { return {{"ok", std::move(value)}}; }
json error(const std::string& text) { return {{"error", text}}; }

json PageDriver::run(const std::string& page, const std::string& code, std::chrono::milliseconds timeout) {
  auto mark = mailbox_entries(standin_);
  if (!mark) return error("no answer from page " + page + ": " + mark.error());
  // Taken before the step is queued: with 5 entries the mark is 5, so a ready report at index 4 is
  // old and one at index 5 is new.
  mailbox_mark_[page] = *mark;
  auto outcome = run_in_page(standin_, page, code, timeout);
  if (!outcome) return error("no answer from page " + page + ": " + outcome.error());
  return *outcome;
}

// A page without an earlier step has mark 0, so its first ready report is accepted.
Status PageDriver::wait_for_new_document(const std::string& page, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed, left is zero or negative; the floor of 1 ms keeps the time-out
    // positive.
    auto ready = wait_result_named(standin_, page + "-ready", std::max(left, std::chrono::milliseconds(1)));
    if (!ready) return fail("no new document of page " + page + ": " + ready.error());
    // Older documents' reports are passed over.
    if (ready->index >= mailbox_mark_[page]) return {};
  }
}

}  // namespace orvex::e2e
