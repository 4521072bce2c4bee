// The local origin in a real web view: assets served byte for byte with
// their MIME types, and out of reach of remote pages.
#include <gtest/gtest.h>

#include "shell_fixture.h"

namespace orvex::webshell::test {
namespace {

// Shaped like the application's placeholder: doctype, a comment, an empty body.
constexpr const char* kPlaceholder =
    "<!DOCTYPE html>\n<!--\n  Placeholder for the local frontend folder.\n  The window opens the panel directly.\n-->\n"
    "<html><head><meta charset=\"utf-8\"></head><body></body></html>\n";

// Gives 512 bytes, 0 to 255 twice over. The NUL at index 0 and the bytes that are not valid UTF-8
// would expose a path that treats assets as C strings or decoded text.
std::string all_byte_values() {
  std::string bytes;
  // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes + bytes;
}

TEST(LocalOrigin, ServesAssetsDecompressedByteForByteWithTheirTypes) {
  ShellSetup setup;
  setup.raw_assets["/index.html"] = kPlaceholder;
  setup.raw_assets["/bytes.txt"] = all_byte_values();
  setup.raw_assets["/app.js"] = "window.__loaded = true;";
  struct Case {
    std::string address;
    int status;
    std::string mime_type;
    std::string bytes;
  };
  // The first row must stay the page that open_window loads, since it is never navigated to. `/`
  // is expected to give the same bytes as `/index.html`, and a missing path a 404 with a plain
  // text body.
  const std::vector<Case> cases{
      {"orvex://localhost/index.html", 200, "text/html", kPlaceholder},
      {"orvex://localhost/", 200, "text/html", kPlaceholder},
      {"orvex://localhost/bytes.txt", 200, "text/plain", all_byte_values()},
      {"orvex://localhost/app.js", 200, "text/javascript", "window.__loaded = true;"},
      {"orvex://localhost/missing.html", 404, "text/plain", "not found"},
  };
  std::vector<Result<testing::Resource>> served;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_window(app, "main", WindowUrl::local("index.html"));
    served.push_back(testing::main_resource(main));
    // Starts at 1 because row 0 was read just above. A failed navigation is only an EXPECT, so an
    // entry is still pushed and served[i] keeps matching cases[i].
    for (std::size_t i = 1; i < cases.size(); ++i) {
      EXPECT_TRUE(navigate_and_wait(main, cases[i].address)) << cases[i].address;
      served.push_back(testing::main_resource(main));
    }
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(served.size(), cases.size());
  // The ASSERT on served[i] comes before the dereferences, which need a held value.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(served[i]) << cases[i].address << ": " << served[i].error();
    EXPECT_EQ(served[i]->status, cases[i].status) << cases[i].address;
    EXPECT_EQ(served[i]->mime_type, cases[i].mime_type) << cases[i].address;
    EXPECT_EQ(served[i]->bytes, cases[i].bytes) << cases[i].address;
  }
}

// fetch rejects when access is refused but resolves for any HTTP status, so even a 404 would
// return 'read'.
constexpr const char* kFetchLocal = R"(
  try { await fetch('orvex://localhost/index.html'); return 'read'; } catch (e) { return 'refused'; })";

// The asset is registered and the page comes from the server's own origin, so the cross-origin
// fetch is what gets tested.
TEST(LocalOrigin, RemotePagesCannotReadLocalAssets) {
  PageServer server({{"/page.html", {"text/html", "<!doctype html><p>remote</p>"}}});
  ShellSetup setup;
  setup.raw_assets["/index.html"] = kPlaceholder;
  Json fetched;
  auto ran = run_shell(setup, [&](App& app) {
    Window main = open_window(app, "main", WindowUrl::external(server.address("/page.html")));
    fetched = evaluated(main, kFetchLocal);
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(fetched, "refused");
}

}  // namespace
}  // namespace orvex::webshell::test
