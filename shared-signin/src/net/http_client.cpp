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

}  // namespace

HttpClient::HttpClient(HttpClientConfig config) : config_(std::move(config)) { init_curl_once(); }

Result<HttpResponse, SendFailure> HttpClient::post_json(const std::string& url, std::string_view body,
                                                        std::optional<std::string_view> bearer_token) const {
  if (bearer_token && !is_header_safe(*bearer_token)) return fail(SendFailure{"the token cannot stand in a header"});
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(SendFailure{"no HTTP client"});

  curl_slist* raw_headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // Without this, curl would wait for a "100 Continue" before long bodies.
  raw_headers = curl_slist_append(raw_headers, "Expect:");
  if (bearer_token) raw_headers = curl_slist_append(raw_headers, ("Authorization: Bearer " + std::string(*bearer_token)).c_str());
  std::unique_ptr<curl_slist, HeaderListDeleter> headers(raw_headers);

  Transfer transfer;
  transfer.config = &config_;
  transfer.curl = curl.get();
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, std::string(body).c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  if (!config_.user_agent.empty()) curl_easy_setopt(handle, CURLOPT_USERAGENT, config_.user_agent.c_str());
  if (config_.connect_timeout.count() > 0) {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.connect_timeout.count()));
  }
  // A backstop: the callbacks below enforce the two limits themselves.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                   static_cast<long>((config_.head_timeout + config_.body_timeout).count() + 2000));
  if (!config_.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, config_.ca_file.c_str());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

  transfer.start = Clock::now();
  const CURLcode code = curl_easy_perform(handle);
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
