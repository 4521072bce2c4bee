/*
 * Turns a request path into the unpacked bytes and the MIME type of an embedded asset.
 * key_for_path percent-decodes the path into the form the asset map uses for its keys, and load
 * looks that key up and hands the stored bytes to brotli_decompress. mime_type judges by the
 * ending alone and does not consult the map, so it answers for a path without an asset too.
 * Nothing is cached: a second load of the same key unpacks it again.
 */
#include "local_assets.h"

#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <memory>

namespace orvex::webshell::local_assets {
namespace {

// -1 marks a character that is no hex digit; percent_decode tests both digits for it before
// combining them.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the '%': "%41" becomes "A" (4 * 16 + 1 = 65), while a cut-off
    // "%4" or a malformed "%zz" is kept as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// `ending` must be in lower case, since the folding applies to `text` alone.
bool ends_with_lowercase(std::string_view text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  std::string_view tail = text.substr(text.size() - ending.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ending[i]) return false;
  }
  return true;
}

struct MimeEnding {
  std::string_view ending;
  std::string_view type;
};

// The endings include their dot, so ".mjs" does not match ".js" and the order of the rows decides
// nothing. The array size must equal the number of rows: a spare element would have an empty
// ending, which matches any path.
constexpr std::array<MimeEnding, 20> kMimeTypes{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/vnd.microsoft.icon"},
    {".wasm", "application/wasm"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain"},
    {".xml", "application/xml"},
}};

}  // namespace

std::string key_for_path(std::string_view request_path) {
  std::string path = percent_decode(request_path);
  // Compared after decoding, so "%2F" names the index page as well.
  if (path.empty() || path == "/") return "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

Result<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("brotli: out of memory");
  std::string out;
  std::array<std::uint8_t, 16384> buffer;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t available_in = compressed.size();
  // Each round fills the buffer from its start again: 40000 unpacked bytes arrive as 16384, 16384
  // and 7232.
  for (;;) {
    std::uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return fail("brotli: trailing bytes after the stream");
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole input was handed over at the start, so a decoder that wants more has met a cut-off
    // stream; empty input ends here too.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("brotli: truncated stream");
    return fail(std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

std::string_view mime_type(std::string_view path) {
  for (const auto& entry : kMimeTypes)
    if (ends_with_lowercase(path, entry.ending)) return entry.type;
  return "application/octet-stream";
}

Result<std::string> load(const std::map<std::string, std::string>& assets, const std::string& key) {
  auto found = assets.find(key);
  if (found == assets.end()) return fail("no such asset: " + key);
  return brotli_decompress(found->second);
}

}  // namespace orvex::webshell::local_assets
