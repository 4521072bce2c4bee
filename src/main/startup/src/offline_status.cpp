// The one mapping from WebKit and libsoup load errors to WebView2's web error
// status numbers.
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <array>

#include "startup/offline_page.h"

namespace orvex {

namespace {

// One row of the lookup. The domain is kept as text because a GQuark's number is assigned at run
// time and cannot stand in a constant table.
struct ErrorMapping {
  std::string_view domain;  // the registered name of the error's GQuark
  int code;
  WebErrorStatus status;
};

using S = WebErrorStatus;

// Several errors may share a status, but a pair of domain and code should appear once, since the
// first match wins. Rows with OperationCanceled do more than choose a number: on_load_failed shows
// no offline page for them. Adding an error there therefore hides its failure from the user, while
// leaving an error out shows the page with status 0.
constexpr std::array error_table{
    ErrorMapping{"g-io-error-quark", G_IO_ERROR_CONNECTION_REFUSED, S::CannotConnect},
    ErrorMapping{"g-io-error-quark", G_IO_ERROR_PROXY_FAILED, S::CannotConnect},
    ErrorMapping{"g-io-error-quark", G_IO_ERROR_PROXY_AUTH_FAILED, S::CannotConnect},
    ErrorMapping{"g-io-error-quark", G_IO_ERROR_TIMED_OUT, S::Timeout},
    ErrorMapping{"g-io-error-quark", G_IO_ERROR_HOST_UNREACHABLE, S::ServerUnreachable},
    ErrorMapping{"g-io-error-quark", G_IO_ERROR_NETWORK_UNREACHABLE, S::ServerUnreachable},
    ErrorMapping{"g-io-error-quark", G_IO_ERROR_HOST_NOT_FOUND, S::HostNameNotResolved},
    ErrorMapping{"g-io-error-quark", G_IO_ERROR_CONNECTION_CLOSED, S::ConnectionReset},
    ErrorMapping{"g-io-error-quark", G_IO_ERROR_PARTIAL_INPUT, S::ConnectionAborted},
    ErrorMapping{"g-io-error-quark", G_IO_ERROR_NOT_CONNECTED, S::Disconnected},
    ErrorMapping{"g-io-error-quark", G_IO_ERROR_CANCELLED, S::OperationCanceled},
    ErrorMapping{"g-resolver-error-quark", G_RESOLVER_ERROR_NOT_FOUND, S::HostNameNotResolved},
    ErrorMapping{"g-resolver-error-quark", G_RESOLVER_ERROR_TEMPORARY_FAILURE, S::HostNameNotResolved},
    ErrorMapping{"g-resolver-error-quark", G_RESOLVER_ERROR_INTERNAL, S::HostNameNotResolved},
    ErrorMapping{"g-tls-error-quark", G_TLS_ERROR_BAD_CERTIFICATE, S::CertificateIsInvalid},
    ErrorMapping{"g-tls-error-quark", G_TLS_ERROR_CERTIFICATE_REQUIRED, S::ClientCertificateContainsErrors},
    ErrorMapping{"g-tls-error-quark", G_TLS_ERROR_NOT_TLS, S::ErrorHttpInvalidServerResponse},
    ErrorMapping{"g-tls-error-quark", G_TLS_ERROR_EOF, S::ConnectionAborted},
    ErrorMapping{"g-tls-error-quark", G_TLS_ERROR_HANDSHAKE, S::UnexpectedError},
    ErrorMapping{"g-tls-error-quark", G_TLS_ERROR_MISC, S::UnexpectedError},
    ErrorMapping{"soup-session-error-quark", SOUP_SESSION_ERROR_PARSING, S::ErrorHttpInvalidServerResponse},
    ErrorMapping{"soup-session-error-quark", SOUP_SESSION_ERROR_ENCODING, S::ErrorHttpInvalidServerResponse},
    ErrorMapping{"soup-session-error-quark", SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, S::RedirectFailed},
    ErrorMapping{"soup-session-error-quark", SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION, S::RedirectFailed},
    ErrorMapping{"soup-session-error-quark", SOUP_SESSION_ERROR_REDIRECT_BAD_URI, S::RedirectFailed},
    ErrorMapping{"soup-session-error-quark", SOUP_SESSION_ERROR_TOO_MANY_RESTARTS, S::UnexpectedError},
    // A navigation replaced by another, or turned into a download.
    ErrorMapping{"WebKitNetworkError", WEBKIT_NETWORK_ERROR_CANCELLED, S::OperationCanceled},
    ErrorMapping{"WebKitPolicyError", WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
                 S::OperationCanceled},
};

// Pairs one certificate flag with its status. Unlike the error codes above, flags can be set
// together, so the order of the rows decides which one is reported.
struct TlsMapping {
  unsigned flag;
  WebErrorStatus status;
};

// The most telling flag wins when a certificate has several faults.
constexpr std::array tls_table{
    TlsMapping{G_TLS_CERTIFICATE_BAD_IDENTITY, S::CertificateCommonNameIsIncorrect},
    TlsMapping{G_TLS_CERTIFICATE_EXPIRED, S::CertificateExpired},
    TlsMapping{G_TLS_CERTIFICATE_REVOKED, S::CertificateRevoked},
};

}  // namespace

// A linear search over the table. A timed-out connection arrives as "g-io-error-quark" with
// G_IO_ERROR_TIMED_OUT and gives Timeout, shown to the user as 7.
WebErrorStatus web_error_status(std::string_view error_domain, int error_code) {
  for (const auto& entry : error_table) {
    // Both parts must match, because each domain numbers its codes on its own and the same number
    // means different errors in different domains.
    if (entry.domain == error_domain && entry.code == error_code) return entry.status;
  }
  return S::Unknown;
}

WebErrorStatus tls_error_status(unsigned certificate_flags) {
  for (const auto& entry : tls_table) {
    // Tests a single bit, so other flags do not disturb the match. A certificate both expired and
    // issued for another host gives CertificateCommonNameIsIncorrect, 1, as that row stands before
    // the expired one.
    if (certificate_flags & entry.flag) return entry.status;
  }
  // An unknown authority, a certificate not yet valid, a weak one, any other fault.
  return S::CertificateIsInvalid;
}

}  // namespace orvex
