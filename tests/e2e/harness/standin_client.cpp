#include "standin_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <thread>

namespace orvex::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Control calls answer at once, except a mailbox long-poll, which gets its own
// wait on top of this.
constexpr long kControlTimeoutMs = 10000;

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// curl takes any other count than the one it passed in as a failed write and ends the transfer.
size_t append_to_string(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// An array of pairs keeps the order and repeated names. A malformed pair throws, as a missing
// field does in `logged_request`, and `requests` turns that into an error.
Headers headers_from_json(const nlohmann::json& value) {
  Headers headers;
  for (const auto& pair : value) headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  return headers;
}

nlohmann::json route_json(const Route& route) {
  nlohmann::json spec = {{"method", route.method}, {"status", route.status}, {"body", route.body},
                         {"delay_ms", route.delay_ms}, {"fault", route.fault}, {"times", route.times}};
  if (!route.prefix.empty()) {
    spec["prefix"] = route.prefix;
  } else {
    spec["path"] = route.path;
  }
  if (!route.host.empty()) spec["host"] = route.host;
  // Set even when the route has no headers, so the field is then an empty array and not missing.
  spec["headers"] = nlohmann::json::array();
  for (const auto& [name, value] : route.headers) spec["headers"].push_back({name, value});
  return spec;
}

LoggedRequest logged_request(const nlohmann::json& entry) {
  LoggedRequest request;
  request.index = entry.at("index").get<std::size_t>();
  request.method = entry.at("method").get<std::string>();
  request.host = entry.at("host").get<std::string>();
  request.target = entry.at("target").get<std::string>();
  request.path = entry.at("path").get<std::string>();
  request.query = entry.at("query").get<std::string>();
  request.headers = headers_from_json(entry.at("headers"));
  request.body = entry.at("body").get<std::string>();
  request.time = std::chrono::duration<double>(entry.at("time").get<double>());
  return request;
}

MailboxResult mailbox_result(const nlohmann::json& entry) {
  return {entry.at("index").get<std::size_t>(), entry.at("host").get<std::string>(),
          entry.at("name").get<std::string>(), entry.at("body").get<std::string>()};
}

Status as_status(const Result<nlohmann::json>& reply) {
  if (!reply) return fail(reply.error());
  return {};
}

// Sends one request and returns the parsed reply; a null `body` means no payload. The status needs
// its own check at the end, since curl reports a completed transfer as a success even when the
// server answers with an error.
Result<nlohmann::json> call_within(const StandIn& standin, std::string_view method, std::string_view path,
                                   const nlohmann::json& body, long timeout_ms) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("curl_easy_init failed");
  const std::string url = standin.control + std::string(path);
  const std::string verb(method);
  const std::string payload = body.is_null() ? std::string() : body.dump();
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  std::string reply;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, verb.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  // Keeps proxy settings in the environment from diverting control calls.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_to_string);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, timeout_ms);
  if (!payload.empty()) {
    // curl keeps this pointer without copying, so `payload` must live until the transfer is done.
    // The option alone would make the request a POST; the verb set above is still the one sent.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) return fail(verb + " " + url + ": " + curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  auto json = nlohmann::json::parse(reply, nullptr, false);
  if (json.is_discarded()) return fail(verb + " " + url + ": reply is not JSON: " + reply);
  // The reply's own `error` text is preferred; a 404 whose object has none is reported as `404`.
  if (status != 200) return fail(verb + " " + url + ": " + json.value("error", std::to_string(status)));
  return json;
}

}  // namespace

Result<nlohmann::json> control_call(const StandIn& standin, std::string_view method, std::string_view path,
                                    const nlohmann::json& body) {
  return call_within(standin, method, path, body, kControlTimeoutMs);
}

Result<StandIn> standin_from_env() {
  const char* control = std::getenv("ORVEX_STANDIN_CONTROL");
  if (control == nullptr || *control == '\0') {
    return fail("ORVEX_STANDIN_CONTROL is not set: run the test under tests/e2e/harness/run-e2e");
  }
  StandIn standin;
  standin.control = control;
  return standin;
}

// The count is read after the reset, so that `next_result` points past the results the server
// still counts: with 7 reported, the next fetch asks from index 7. If either call fails, `standin`
// stays as it was.
Status reset_standin(StandIn& standin) {
  auto reply = control_call(standin, "POST", "/reset");
  if (!reply) return fail(reply.error());
  auto stats = control_call(standin, "GET", "/stats");
  if (!stats) return fail(stats.error());
  standin.next_result = stats->value("results", std::size_t{0});
  standin.unread.clear();
  return {};
}

Result<int> set_route(const StandIn& standin, const Route& route) {
  // True when both are empty or both are set; `/a` without a prefix compares false with true and
  // goes on.
  if (route.path.empty() == route.prefix.empty()) return fail("a route needs exactly one of path and prefix");
  auto reply = control_call(standin, "POST", "/routes", route_json(route));
  if (!reply) return fail(reply.error());
  return reply->value("id", 0);
}

Status remove_route(const StandIn& standin, int route_id) {
  return as_status(control_call(standin, "DELETE", "/routes/" + std::to_string(route_id)));
}

Status clear_routes(const StandIn& standin) { return as_status(control_call(standin, "DELETE", "/routes")); }

Status set_fault(const StandIn& standin, ServerFault fault) {
  // Indexed by the enum's value, so the order here must follow `ServerFault`, and a new fault
  // needs its name added.
  static constexpr const char* kNames[] = {"none",          "refuse",           "blackhole", "stall",
                                           "reset-at-accept", "reset-after-hello", "garbage"};
  return as_status(control_call(standin, "POST", "/fault", {{"mode", kNames[static_cast<int>(fault)]}}));
}

Status set_listening(const StandIn& standin, bool on) {
  return as_status(control_call(standin, "POST", "/listen", {{"on", on}}));
}

Result<std::vector<LoggedRequest>> requests(const StandIn& standin) {
  auto reply = control_call(standin, "GET", "/requests");
  if (!reply) return fail(reply.error());
  try {
    std::vector<LoggedRequest> out;
    for (const auto& entry : reply->at("requests")) out.push_back(logged_request(entry));
    return out;
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("request log: ") + e.what());
  }
}

Status clear_requests(const StandIn& standin) { return as_status(control_call(standin, "DELETE", "/requests")); }

// Reads the whole log each round and returns its first match, so a request logged before the call
// counts too unless `clear_requests` ran first. The log is read at least once, even with a timeout
// of 0.
Result<LoggedRequest> wait_request(const StandIn& standin, const std::function<bool(const LoggedRequest&)>& matches,
                                   std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    auto log = requests(standin);
    if (!log) return fail(log.error());
    auto found = std::find_if(log->begin(), log->end(), matches);
    if (found != log->end()) return *found;
    if (Clock::now() >= deadline) return fail("timed out");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

namespace {

// The next entry from the server itself, past the unread ones.
Result<MailboxResult> fetch_result(StandIn& standin, std::chrono::milliseconds timeout) {
  const std::string path =
      "/results?since=" + std::to_string(standin.next_result) + "&timeout_ms=" + std::to_string(timeout.count());
  // curl's limit must outlast the long-poll: a wait of 60000 ms gets 70000 ms, which leaves time
  // for an empty answer to arrive.
  auto reply = call_within(standin, "GET", path, nullptr, kControlTimeoutMs + static_cast<long>(timeout.count()));
  if (!reply) return fail(reply.error());
  try {
    const auto& results = reply->at("results");
    if (results.empty()) return fail("timed out");
    MailboxResult result = mailbox_result(results.front());
    // Takes one entry and moves just past it: if 4 and 5 came back, 4 is returned and the next
    // call asks from 5.
    standin.next_result = result.index + 1;
    return result;
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("mailbox: ") + e.what());
  }
}

}  // namespace

// Entries set aside by `wait_result_named` were fetched before anything still to be asked for, so
// they go first.
Result<MailboxResult> wait_result(StandIn& standin, std::chrono::milliseconds timeout) {
  if (!standin.unread.empty()) {
    MailboxResult result = std::move(standin.unread.front());
    standin.unread.erase(standin.unread.begin());
    return result;
  }
  return fetch_result(standin, timeout);
}

// Looks among the set-aside entries first, since the server is not asked for them again. While
// this waits for `main-3`, an arriving `main-2` goes to `unread` for a later call.
Result<MailboxResult> wait_result_named(StandIn& standin, std::string_view name, std::chrono::milliseconds timeout) {
  auto same_name = [name](const MailboxResult& r) { return r.name == name; };
  auto found = std::find_if(standin.unread.begin(), standin.unread.end(), same_name);
  if (found != standin.unread.end()) {
    MailboxResult result = std::move(*found);
    standin.unread.erase(found);
    return result;
  }
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // Each fetch gets only the time left, so other results do not extend the wait. Less than a
    // whole millisecond rounds down to 0 and ends it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail("timed out");
    auto result = fetch_result(standin, left);
    if (!result) return result;
    if (same_name(*result)) return result;
    standin.unread.push_back(std::move(*result));
  }
}

// `body_html` goes in unescaped, so its markup and scripts take effect; the two scripts in the
// head load before it.
std::string driver_page(std::string_view body_html) {
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>e2e driver</title>\n"
         "<script src=\"/__e2e/report.js\"></script>\n<script src=\"/__e2e/driver.js\"></script>\n"
         "</head><body>\n" + std::string(body_html) + "\n</body></html>\n";
}

Result<nlohmann::json> run_in_page(StandIn& standin, std::string_view page, std::string_view code,
                                   std::chrono::milliseconds timeout) {
  auto queued = control_call(standin, "POST", "/steps", {{"page", page}, {"code", code}});
  if (!queued) return fail(queued.error());
  // The step number ties the answer to this call: step 3 on page `main` is awaited as `main-3`,
  // and answers to other steps are set aside.
  const std::string name = std::string(page) + "-" + std::to_string(queued->value("step", -1));
  auto result = wait_result_named(standin, name, timeout);
  if (!result) return fail(result.error());
  auto outcome = nlohmann::json::parse(result->body, nullptr, false);
  if (outcome.is_discarded()) return fail("the page's answer is not JSON: " + result->body);
  return outcome;
}

Result<std::size_t> connection_count(const StandIn& standin) {
  auto reply = control_call(standin, "GET", "/stats");
  if (!reply) return fail(reply.error());
  return reply->value("connections", std::size_t{0});
}

// Returns the first match, ignoring case. A missing header and one with an empty value both give
// an empty string.
std::string header_value(const Headers& headers, std::string_view name) {
  auto same = [name](const std::string& candidate) {
    // The lengths must agree too, so `Host` does not match `Hostname`. The casts are needed
    // because `tolower` is undefined for most negative values, which a plain `char` can hold.
    return std::equal(candidate.begin(), candidate.end(), name.begin(), name.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                  std::tolower(static_cast<unsigned char>(b)); });
  };
  for (const auto& [key, value] : headers) {
    if (same(key)) return value;
  }
  return {};
}

}  // namespace orvex::e2e
