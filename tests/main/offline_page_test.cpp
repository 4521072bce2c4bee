#include "startup/offline_page.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include "startup/window_title.h"

namespace orvex {
namespace {

using S = WebErrorStatus;

// Which WebKit load error gives which status is checked against WebKit's real
// errors in offline_status_e2e_test; certificate faults that the stand-in
// server cannot produce together are checked here.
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
