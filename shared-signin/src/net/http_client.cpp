// The sign-in client on libcurl: one easy handle per request.
#include "shared_signin/http_client.h"

#include <curl/curl.h>

#include <mutex>

namespace orvex::signin {
namespace {

using Clock = std::chrono::steady_clock;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks learn during one transfer.
struct Transfer {
  const HttpClientConfig* config = nullptr;
  CURL* curl = nullptr;
  Clock::time_point start;
  Clock::time_point head_done_at;
  bool head_done = false;
  long status = 0;
  std::string body;
  BodyState body_state = BodyState::complete;
  bool head_timed_out = false;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    // An interim 1xx head is followed by the real one.
    if (status >= 200) {
      transfer.status = status;
      transfer.head_done = true;
      transfer.head_done_at = Clock::now();
    }
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!is_success(transfer.status)) {
    transfer.body_state = BodyState::not_read;
    return 0;
  }
  if (transfer.body.size() + length > transfer.config->max_body_bytes) {
    transfer.body_state = BodyState::too_large;
    return 0;
  }
  transfer.body.append(data, length);
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (!transfer.head_done) {
    if (now - transfer.start < transfer.config->head_timeout) return 0;
    transfer.head_timed_out = true;
    return 1;
  }
  if (now - transfer.head_done_at < transfer.config->body_timeout) return 0;
  transfer.body_state = BodyState::timed_out;
  return 1;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::unique_ptr<curl_slist, HeaderListDeleter> request_headers(std::optional<std::string_view> bearer_token) {
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // Without this, curl would wait for a "100 Continue" before long bodies.
  headers = curl_slist_append(headers, "Expect:");
  if (bearer_token) headers = curl_slist_append(headers, ("Authorization: Bearer " + std::string(*bearer_token)).c_str());
  return std::unique_ptr<curl_slist, HeaderListDeleter>(headers);
}

// HTTPS only, no redirects, the configured limits, and the callbacks that
// enforce the head and body time-outs and the body size.
void configure(CURL* handle, const HttpClientConfig& config, Transfer& transfer) {
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  if (!config.user_agent.empty()) curl_easy_setopt(handle, CURLOPT_USERAGENT, config.user_agent.c_str());
  if (config.connect_timeout.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count()));
  }
  // A backstop: the callbacks below enforce the two limits themselves.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                   static_cast<long>((config.head_timeout + config.body_timeout).count() + 2000));
  if (!config.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, config.ca_file.c_str());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
}

}  // namespace

HttpClient::HttpClient(HttpClientConfig config) : config_(std::move(config)) { init_curl_once(); }

Result<HttpResponse, SendFailure> HttpClient::post_json(const std::string& url, std::string_view body,
                                                        std::optional<std::string_view> bearer_token) const {
  if (bearer_token && !is_header_safe(*bearer_token)) return fail(SendFailure{"the token cannot stand in a header"});
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(SendFailure{"no HTTP client"});
  const auto headers = request_headers(bearer_token);
  Transfer transfer;
  transfer.config = &config_;
  transfer.curl = curl.get();
  configure(curl.get(), config_, transfer);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl.get(), CURLOPT_COPYPOSTFIELDS, std::string(body).c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());

  transfer.start = Clock::now();
  const CURLcode code = curl_easy_perform(curl.get());
  if (!transfer.head_done) {
    return fail(SendFailure{transfer.head_timed_out ? "no reply in time" : curl_easy_strerror(code)});
  }
  HttpResponse response;
  response.status = transfer.status;
  response.body_state = transfer.body_state;
  if (code != CURLE_OK && response.body_state == BodyState::complete) {
    response.body_state = code == CURLE_OPERATION_TIMEDOUT ? BodyState::timed_out : BodyState::broken;
  }
  if (response.body_state == BodyState::complete) response.body = std::move(transfer.body);
  return response;
}

}  // namespace orvex::signin
