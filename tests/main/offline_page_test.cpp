#include "startup/offline_page.h"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "startup/window_title.h"

namespace orvex {
namespace {

using S = WebErrorStatus;

struct StatusCase {
  GQuark domain;
  int code;
  S status;
};

TEST(OfflineStatus, MapsLoadErrorsToWebViewStatusNumbers) {
  const std::vector<StatusCase> cases = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, S::CannotConnect},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, S::Timeout},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, S::ServerUnreachable},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, S::ServerUnreachable},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, S::ConnectionReset},
      {G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, S::Disconnected},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, S::OperationCanceled},
      {G_IO_ERROR, G_IO_ERROR_FAILED, S::Unknown},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, S::HostNameNotResolved},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, S::HostNameNotResolved},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, S::CertificateIsInvalid},
      {G_TLS_ERROR, G_TLS_ERROR_CERTIFICATE_REQUIRED, S::ClientCertificateContainsErrors},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING, S::ErrorHttpInvalidServerResponse},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, S::RedirectFailed},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, S::OperationCanceled},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, S::Unknown},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, S::OperationCanceled},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, S::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web_error_status(g_quark_to_string(c.domain), c.code), c.status)
        << g_quark_to_string(c.domain) << " " << c.code;
  }
  EXPECT_EQ(web_error_status("no-such-domain", 39), S::Unknown);
}

TEST(OfflineStatus, CertificateFaultsPickTheMostTellingStatus) {
  EXPECT_EQ(tls_error_status(G_TLS_CERTIFICATE_BAD_IDENTITY | G_TLS_CERTIFICATE_UNKNOWN_CA),
            S::CertificateCommonNameIsIncorrect);
  EXPECT_EQ(tls_error_status(G_TLS_CERTIFICATE_EXPIRED), S::CertificateExpired);
  EXPECT_EQ(tls_error_status(G_TLS_CERTIFICATE_REVOKED), S::CertificateRevoked);
  EXPECT_EQ(tls_error_status(G_TLS_CERTIFICATE_UNKNOWN_CA), S::CertificateIsInvalid);
  EXPECT_EQ(tls_error_status(G_TLS_CERTIFICATE_GENERIC_ERROR), S::CertificateIsInvalid);
}

TEST(OfflinePage, EscapesAmpersandFirst) {
  EXPECT_EQ(html_escape("a&b<c>d\"e'"), "a&amp;b&lt;c&gt;d&quot;e'");
  EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
}

TEST(OfflinePage, FillsTitleStatusAndRetryAddress) {
  const std::string page = offline_page("T&<\">", "https://app.orvex.ir/x?a=1&b=\"</script>", S::ServerUnreachable);
  EXPECT_EQ(page.find('@'), std::string::npos);
  EXPECT_NE(page.find("<title>T&amp;&lt;&quot;&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>T&amp;&lt;&quot;&gt;</h1>"), std::string::npos);
  EXPECT_NE(page.find("<small>\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error 6</small>"), std::string::npos);
  EXPECT_NE(page.find("var U=\"https://app.orvex.ir/x?a=1&b=\\\"\\u{3c}/script>\";"), std::string::npos);
  // The template's own script element is the only one, and it is closed once.
  EXPECT_EQ(page.find("</script>"), page.rfind("</script>"));
}

TEST(OfflinePage, StatusLineIsTheBilingualLabelAndTheNumber) {
  EXPECT_EQ(offline_status_line(S::HostNameNotResolved), "\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error 13");
  EXPECT_EQ(offline_status_line(S::Unknown), "\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error 0");
}

}  // namespace
}  // namespace orvex
