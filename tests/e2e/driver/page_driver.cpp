#include "page_driver.h"

#include <fstream>
#include <iterator>

namespace orvex::e2e {

using nlohmann::json;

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
  const int n = next_step_[page]++;
  Route step;
  step.method = "GET";
  step.path = "/__e2e/step/" + page + "/" + std::to_string(n);
  step.headers = {{"Content-Type", "text/javascript"}};
  step.body = code;
  step.times = 1;
  if (!set_route(standin_, step)) return error("route not set");
  // Outcomes of several pages may arrive in any order; keep them by name.
  const std::string name = page + "-" + std::to_string(n);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!results_.count(name)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return error("no answer from page " + page);
    auto result = wait_result(standin_, left);
    if (!result) return error("no answer from page " + page + ": " + result.error());
    results_[result->name] = result->body;
  }
  return json::parse(results_[name], nullptr, false);
}

void PageDriver::new_document(const std::string& page) {
  next_step_[page] = 0;
  // The old document's outcomes carry the names the new one's will have.
  std::erase_if(results_, [&](const auto& entry) { return entry.first.starts_with(page + "-"); });
}

}  // namespace orvex::e2e
