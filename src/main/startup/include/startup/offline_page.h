// The bilingual page the main window shows when its server cannot be reached.
#pragma once

#include <string>
#include <string_view>

namespace orvex {

// WebView2's web error status numbers (COREWEBVIEW2_WEB_ERROR_STATUS), which
// the page shows so that users report the same numbers on every system.
enum class WebErrorStatus : int {
  Unknown = 0,
  CertificateCommonNameIsIncorrect = 1,
  CertificateExpired = 2,
  ClientCertificateContainsErrors = 3,
  CertificateRevoked = 4,
  CertificateIsInvalid = 5,
  ServerUnreachable = 6,
  Timeout = 7,
  ErrorHttpInvalidServerResponse = 8,
  ConnectionAborted = 9,
  ConnectionReset = 10,
  Disconnected = 11,
  CannotConnect = 12,
  HostNameNotResolved = 13,
  OperationCanceled = 14,
  RedirectFailed = 15,
  UnexpectedError = 16,
};

// The status of a failed load, from the error's domain name (as
// g_quark_to_string gives it) and code; Unknown for any error not listed.
WebErrorStatus web_error_status(std::string_view error_domain, int error_code);

// The status of a load refused for its certificate (GTlsCertificateFlags).
WebErrorStatus tls_error_status(unsigned certificate_flags);

// "&", "<", ">" and the double quote as entities, the ampersand first.
std::string html_escape(std::string_view text);

// "کدِ خطا · error " and the status number.
std::string offline_status_line(WebErrorStatus status);

// The page, filled in: the escaped title and status line, and the retry
// address as a script literal that cannot end the script element.
std::string offline_page(std::string_view title, std::string_view retry_address, WebErrorStatus status);

}  // namespace orvex
