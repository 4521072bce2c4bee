// The shell's rules that need no display: argument readers, the page wire
// format, asset lookup and unpacking, and the path commands.
#include <gtest/gtest.h>

#include "core_paths.h"
#include "download_files.h"
#include "local_assets.h"
#include "page_api.h"
#include "shell_fixture.h"

namespace orvex::webshell {
namespace {

// Calls the shell's plain functions directly and compares their answers with fixed expectations,
// so no window or event loop is involved. Several tests walk a table of cases, and a failed row
// does not stop the rows after it. The tests share no state and may run in any order. The helper
// here parses JSON text into a request whose window and reply are null, so code tested through it
// has only the command name and the arguments to work with.
Request request_with(const char* args) {
  return Request{"cmd", Json::parse(args), Window(nullptr), "main", {}, Reply(nullptr)};
}

TEST(ArgumentReaders, CheckPresenceAndTypeAndNameKeyAndCommand) {
  // The readers return different types, so a row names its reader as text and the loop picks the
  // call. A misspelled name would leave the result empty and fail, because no row expects an empty
  // text.
  struct Case {
    const char* args;
    const char* reader;
    const char* expected;  // the value as JSON, or the error text
  };
  // A null or array argument value counts as missing, just like an absent key. Doubles print with
  // a fraction, so -3 becomes -3.0, while the unsigned reader turns 4096.0 into 4096. The row
  // 18446744073709551615 is the largest 64-bit value, which a detour through a double would round.
  const std::vector<Case> cases{
      {R"({"k":"v"})", "string", R"("v")"},
      {R"({})", "string", "cmd: invalid argument k: missing"},
      {R"({"k":null})", "string", "cmd: invalid argument k: missing"},
      {R"({"k":5})", "string", "cmd: invalid argument k: expected a string"},
      {R"(null)", "string", "cmd: invalid argument k: missing"},
      {R"(["k"])", "string", "cmd: invalid argument k: missing"},
      {R"({})", "optional_string", "null"},
      {R"({"k":null})", "optional_string", "null"},
      {R"({"k":true})", "optional_string", "cmd: invalid argument k: expected a string"},
      {R"({"k":1.5})", "number", "1.5"},
      {R"({"k":"1"})", "number", "cmd: invalid argument k: expected a number"},
      {R"({})", "optional_number", "null"},
      {R"({"k":-3})", "optional_number", "-3.0"},
      {R"({"k":4096})", "u64", "4096"},
      {R"({"k":18446744073709551615})", "u64", "18446744073709551615"},
      {R"({"k":4096.0})", "u64", "4096"},
      {R"({"k":-1})", "u64", "cmd: invalid argument k: expected an unsigned integer"},
      {R"({"k":1.5})", "u64", "cmd: invalid argument k: expected an unsigned integer"},
      {R"({"k":"7"})", "u64", "cmd: invalid argument k: expected an unsigned integer"},
      {R"({})", "u64", "null"},
  };
  for (const Case& c : cases) {
    Request request = request_with(c.args);
    std::string got;
    // Puts success and failure into one string for a single comparison. A string value keeps its
    // JSON quotes, so "v" with quotes cannot be mistaken for an error text.
    auto show = [&](const auto& result, auto to_json) { got = result ? to_json(*result).dump() : result.error(); };
    std::string reader = c.reader;
    if (reader == "string") show(arg_string(request, "k"), [](const std::string& v) { return Json(v); });
    if (reader == "optional_string")
      show(arg_optional_string(request, "k"), [](const auto& v) { return v ? Json(*v) : Json(nullptr); });
    if (reader == "number") show(arg_number(request, "k"), [](double v) { return Json(v); });
    if (reader == "optional_number")
      show(arg_optional_number(request, "k"), [](const auto& v) { return v ? Json(*v) : Json(nullptr); });
    if (reader == "u64")
      show(arg_optional_u64(request, "k"), [](const auto& v) { return v ? Json(*v) : Json(nullptr); });
    EXPECT_EQ(got, c.expected) << c.reader << " " << c.args;
    if (reader == "string") {  // the view reads alike
      show(arg_string_view(request, "k"), [](std::string_view v) { return Json(std::string(v)); });
      EXPECT_EQ(got, c.expected) << "string_view " << c.args;
    }
  }
}

TEST(PageWire, AnswersAndEventsAreSafeScriptText) {
  // The first character tells the outcome: 1 is followed by JSON, 0 by the plain error text.
  EXPECT_EQ(page_api::resolved(Json::parse(R"({"a":[1,null]})")), R"(1{"a":[1,null]})");
  EXPECT_EQ(page_api::rejected("x: no"), "0x: no");
  // A payload cannot end the delivery call early.
  EXPECT_EQ(page_api::event_delivery("e", "\");alert(1);//"),
            R"(window.__ORVEX_SHELL_EVENT__&&window.__ORVEX_SHELL_EVENT__("e","\");alert(1);//");)");
  for (const char* good : {"orvex://update-progress", "a", "x_y.z/1"}) EXPECT_TRUE(page_api::valid_event_name(good));
  // The name ends up between double quotes in the delivery script. Quotes, blanks, line breaks,
  // the empty name and the non-ASCII letter are all refused.
  for (const char* bad : {"", "a b", "a\"", "a'", "a\n", "é"}) EXPECT_FALSE(page_api::valid_event_name(bad)) << bad;
}

TEST(LocalAssets, PathsMapToKeysAndStoredBytesUnpack) {
  // The empty path and the bare slash both mean the index page, and a missing leading slash is
  // added, so several spellings reach one key.
  EXPECT_EQ(local_assets::key_for_path(""), "/index.html");
  EXPECT_EQ(local_assets::key_for_path("/"), "/index.html");
  EXPECT_EQ(local_assets::key_for_path("/index.html"), "/index.html");
  EXPECT_EQ(local_assets::key_for_path("index.html"), "/index.html");
  EXPECT_EQ(local_assets::key_for_path("/a%20b.css"), "/a b.css");
  // A percent sign without two hex digits after it stays as it is instead of failing.
  EXPECT_EQ(local_assets::key_for_path("/100%"), "/100%");

  std::string raw(100000, 'x');
  // The length is given because the first byte is zero and would otherwise end the literal. The
  // three bytes show that unpacking goes by length and does not treat the data as text.
  raw += std::string("\0\xff\x80", 3);
  std::map<std::string, std::string> assets{{"/big.bin", test::brotli_compress(raw)}};
  auto loaded = local_assets::load(assets, "/big.bin");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, raw);
  EXPECT_FALSE(local_assets::load(assets, "/other.bin"));

  std::string packed = assets["/big.bin"];
  // Half a stream, a whole stream with extra bytes behind it and bytes that are no stream each
  // give an error, not partial output.
  EXPECT_FALSE(local_assets::brotli_decompress(packed.substr(0, packed.size() / 2)));
  EXPECT_FALSE(local_assets::brotli_decompress(packed + "trailing"));
  EXPECT_FALSE(local_assets::brotli_decompress("\xff\xff\xff\xff"));
}

// The ending is compared without regard to case and needs its dot: "/A.JS" is a script, but
// "/html" falls back to the general binary type.
TEST(LocalAssets, MimeTypesFollowTheEnding) {
  EXPECT_EQ(local_assets::mime_type("/index.html"), "text/html");
  EXPECT_EQ(local_assets::mime_type("/A.JS"), "text/javascript");
  EXPECT_EQ(local_assets::mime_type("/s.css"), "text/css");
  EXPECT_EQ(local_assets::mime_type("/i.svg"), "image/svg+xml");
  EXPECT_EQ(local_assets::mime_type("/f.woff2"), "font/woff2");
  EXPECT_EQ(local_assets::mime_type("/noext"), "application/octet-stream");
  EXPECT_EQ(local_assets::mime_type("/html"), "application/octet-stream");
}

TEST(CorePaths, PosixRules) {
  using namespace core_paths;
  // The calls run while the table is being built, so a failure prints both paths but not the call
  // that produced them.
  struct Case {
    std::string got, expected;
  };
  // In "a/./b/../c/" the dot vanishes, ".." removes b and the last slash is dropped, giving "a/c".
  // At the root ".." has nowhere to go and is dropped, while a relative path keeps it. An absolute
  // part restarts resolve, which discards "x" and "/cwd", but join simply appends it.
  for (const Case& c : std::vector<Case>{
           {normalize(""), "."},
           {normalize("/"), "/"},
           {normalize("a/./b/../c/"), "a/c"},
           {normalize("/../x"), "/x"},
           {normalize("../x/.."), ".."},
           {normalize("//a//b"), "/a/b"},
           {join({"a", "", "/b", "../c"}), "a/c"},
           {join({}), "."},
           {resolve({"x", "/abs", "y"}, "/cwd"), "/abs/y"},
           {resolve({"x"}, "/cwd"), "/cwd/x"},
           {basename("/a/b.txt"), "b.txt"},
           {basename("/a/b.txt", ".txt"), "b"},
           {basename("/a/.txt", ".txt"), ".txt"},
           {basename("/a/b/"), "b"},
           {basename("/"), ""},
           {dirname("/a/b"), "/a"},
           {dirname("/a"), "/"},
           {dirname("a"), "."},
           {dirname("a/b//"), "a"},
           {extname("a/b.tar.gz"), ".gz"},
           {extname(".bashrc"), ""},
           {extname("a/b"), ""},
       })
    EXPECT_EQ(c.got, c.expected);
  EXPECT_TRUE(is_absolute("/x"));
  EXPECT_FALSE(is_absolute("x/y"));
  EXPECT_FALSE(is_absolute(""));
}

TEST(DownloadNames, SuggestedNamesAreCleanedAndNumberedBeforeTheExtension) {
  // Separators are removed, not used to split the name, and leading dots and blanks go too:
  // "../../.bashrc" becomes "bashrc". If nothing is left, the name is "download".
  const std::vector<std::pair<std::string, std::string>> cleaned{
      {"law-1402.pdf", "law-1402.pdf"},
      {"../../.bashrc", "bashrc"},
      {"a/b\\c.txt", "abc.txt"},
      {"...hidden", "hidden"},
      {"  .x", "x"},
      {"line\nbreak\x7f.pdf", "linebreak.pdf"},
      {std::string("nul\0cut.pdf", 11), "nulcut.pdf"},
      {"", "download"},
      {"/..", "download"},
      {"\u0642\u0627\u0646\u0648\u0646.pdf", "\u0642\u0627\u0646\u0648\u0646.pdf"},
  };
  for (const auto& [suggested, expected] : cleaned) EXPECT_EQ(clean_download_name(suggested), expected) << suggested;

  // A long name is cut at a character boundary and keeps its extension.
  std::string persian;
  // This letter takes two bytes in UTF-8, so the name has 600 bytes before its extension, well
  // over the limit of 200 checked below.
  for (int i = 0; i < 300; ++i) persian += "\u0642";
  std::string long_name = clean_download_name(persian + ".pdf");
  EXPECT_LE(long_name.size(), 200u);
  EXPECT_EQ(long_name.substr(long_name.size() - 4), ".pdf");
  // The extension has four bytes and each letter two, so an odd length would mean half a letter
  // was left.
  EXPECT_EQ(long_name.size() % 2, 0u) << "a character was cut in two";

  // Number 0 stands for the first try and leaves the name unchanged.
  EXPECT_EQ(numbered_name("law-1402.pdf", 0), "law-1402.pdf");
  EXPECT_EQ(numbered_name("law-1402.pdf", 1), "law-1402 (1).pdf");
  EXPECT_EQ(numbered_name("README", 12), "README (12)");
}

}  // namespace
}  // namespace orvex::webshell
