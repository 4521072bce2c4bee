// The basic URL parser: a state machine over the input bytes that fills a
// reusable record, which is then serialized into the Url's one buffer.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "host.h"
#include "orvex/utf8.h"
#include "parse_internal.h"
#include "percent_encode.h"
#include "url/url.h"
#include "url_chars.h"

namespace orvex::url {

using detail::EncodeSet;
using detail::is_alpha;
using detail::is_digit;
using detail::is_double_dot;
using detail::is_drive_letter;
using detail::is_scheme_char;
using detail::is_single_dot;
using detail::to_lower;

namespace {

constexpr bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Lies outside 0 to 255, the range at() gives for real bytes, so no input byte can pass for the
// end.
constexpr int kEof = -1;

enum class State {
  scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
  relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host,
  port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
};

// The letter pair must be a whole segment: "C:/x" and "C:" qualify, "C:xy" does not.
constexpr bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The URL under construction. A non-opaque path is kept serialized: each
// segment is preceded by '/', so "" is the empty list and "/" one empty
// segment.
struct Record {
  std::string scheme, username, password, host, path, query, fragment;
  bool has_host = false, opaque_path = false, has_query = false, has_fragment = false, special = false;
  // -1 when no port was given or it is the scheme's default.
  int port = -1;

  void clear() {
    scheme.clear(); username.clear(); password.clear(); host.clear();
    path.clear(); query.clear(); fragment.clear();
    has_host = opaque_path = has_query = has_fragment = special = false;
    port = -1;
  }

  // Looks no further than the first segment, so that shortening a long
  // path stays linear overall.
  bool has_single_segment() const { return !path.empty() && path.find('/', 1) == std::string::npos; }
  // Leaves out the leading '/': for "/C:/x" the next slash is at 3, so the result is the two bytes
  // "C:".
  std::string_view first_segment() const {
    if (path.empty()) return {};
    const std::size_t end = path.find('/', 1);
    return std::string_view(path).substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }

  // Drops the last segment: "/a/b" becomes "/a", "/a" becomes "", and an empty path stays empty. A
  // file path that is just a drive letter is kept, so ".." cannot climb above the drive.
  void shorten_path() {
    if (scheme == "file" && has_single_segment() && is_drive_letter(first_segment(), true)) return;
    const std::size_t last = path.rfind('/');
    if (last != std::string::npos) path.resize(last);
  }

  void copy_path_and_query(const Url& base) {
    path = base.pathname();
    has_query = base.query().has_value();
    query = base.query().value_or(std::string_view{});
  }

  // The base's parts are already serialized and encoded, so they are taken over without another
  // round of encoding.
  void copy_authority(const Url& base) {
    username = base.username();
    password = base.password();
    has_host = base.has_host();
    host = base.hostname();
    port = base.port_number() ? *base.port_number() : -1;
  }
};

// Parsing scratch space, reused by every parse on a thread so that a parse
// allocates only the result's buffer.
struct Scratch {
  Record url;
  std::string buffer;
  std::string cleaned;
};

// Parser works on references into this object, so a second parse must not begin on the same thread
// before the first has been serialized.
thread_local Scratch scratch;

// A huge input should not pin its memory for the thread's lifetime.
void release_if_large(Scratch& s) {
  constexpr std::size_t kKeep = 64 * 1024;
  for (std::string* text : {&s.url.username, &s.url.password, &s.url.host, &s.url.path, &s.url.query,
                            &s.url.fragment, &s.buffer, &s.cleaned}) {
    // clear() would keep the capacity; swapping with an empty temporary gives the memory back.
    if (text->capacity() > kKeep) std::string().swap(*text);
  }
}

bool contains_byte(std::string_view text, char byte) {
  return !text.empty() && std::memchr(text.data(), byte, text.size()) != nullptr;
}

bool is_ascii(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // Tests the top bit of eight bytes at once; the memcpy above allows any alignment. The loop
    // below takes the last seven bytes or fewer.
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// Strips leading and trailing C0 controls and spaces, removes tabs and
// newlines, and makes the text valid UTF-8.
std::string_view clean_input(std::string_view input, std::string& storage) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  const bool has_tabs = contains_byte(input, '\t') || contains_byte(input, '\n') || contains_byte(input, '\r');
  const bool has_non_ascii = !is_ascii(input);
  // ASCII is already valid UTF-8, so the full check runs only when a high byte was seen.
  const bool needs_repair = has_non_ascii && !utf8::is_valid(input);
  // The result is a view of either `input` or `storage`, and both must stay unchanged while it is
  // in use.
  if (!has_tabs && !needs_repair) return input;
  std::string& without_tabs = storage;
  without_tabs.clear();
  for (char c : input) {
    if (!is_tab_or_newline(c)) without_tabs.push_back(c);
  }
  // Repair comes after the tabs are gone, since removing one can join a split character: C3 09 A9
  // is invalid, but C3 A9 is a valid pair.
  if (needs_repair) {
    // `without_tabs` is `storage` itself, so the repaired text needs a string of its own while the
    // old one is read.
    std::string repaired;
    utf8::append_replacing_errors(repaired, without_tabs);
    storage = std::move(repaired);
  }
  return storage;
}

}  // namespace

// One parse in progress. `pointer` is the index of the byte being read and is signed because a
// restart sets it to -1. `buffer` gathers the text of the component at hand, and a state that
// finishes with it clears it unless the next state is to take it over.
struct Parser {
  std::string_view in;
  const Url* base;
  Record& url;
  std::string& buffer;
  State state = State::scheme_start;
  std::ptrdiff_t pointer = 0;
  // These last across steps: whether an '@' ended some credentials, whether a ':' belongs to an
  // IPv6 address, and whether the credentials have reached the password.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

  // Accepts any index, which lets states look one byte ahead without a bounds check.
  int at(std::ptrdiff_t i) const {
    return (i >= 0 && static_cast<std::size_t>(i) < in.size()) ? static_cast<unsigned char>(in[i]) : kEof;
  }
  std::string_view remaining() const {
    const std::size_t next = static_cast<std::size_t>(pointer + 1);
    return next < in.size() ? in.substr(next) : std::string_view{};
  }
  std::string_view from_pointer() const {
    const std::size_t here = static_cast<std::size_t>(pointer);
    return here < in.size() ? in.substr(here) : std::string_view{};
  }
  // Special schemes treat '\' as '/'; in other schemes it is an ordinary character.
  bool special_backslash(int c) const { return url.special && c == '\\'; }

  // The bytes from the pointer up to (not including) the first one that
  // `stop` accepts, or to the end. The hot states take such runs at once
  // instead of one byte per turn of the state machine.
  template <typename Stop>
  std::string_view run_until(Stop stop) const {
    // Callers must have made sure that the current byte exists and is not one that `stop` accepts.
    // An empty run would make skip_run() step back, and the same byte would be read forever.
    const std::size_t start = static_cast<std::size_t>(pointer);
    std::size_t end = start;
    while (end < in.size() && !stop(static_cast<unsigned char>(in[end]))) ++end;
    return in.substr(start, end - start);
  }
  // Leaves the pointer on the run's last byte; the loop steps past it.
  void skip_run(std::string_view run) { pointer += static_cast<std::ptrdiff_t>(run.size()) - 1; }
  bool ends_authority(int c) const { return c == kEof || c == '/' || c == '?' || c == '#' || special_backslash(c); }

  // Clearing matters when the query was copied from the base: the new one replaces it.
  void start_query() { url.has_query = true; url.query.clear(); state = State::query; }
  void start_fragment() { url.has_fragment = true; url.fragment.clear(); state = State::fragment; }

  // Returns false on failure.
  bool step(int c);
  bool run();
  Url serialize() const;

  bool scheme_state(int c);
  bool no_scheme_state(int c);
  void relative_state(int c);
  // Handles '?', '#' and the end after a base's path was taken over; true
  // when the input goes on with a path of its own.
  bool continue_from_base_path(int c);
  void authority_at_sign();
  bool authority_state(int c);
  bool host_state(int c);
  bool port_state(int c);
  void file_state(int c);
  void file_slash_state(int c);
  bool file_host_state(int c);
  void path_state(int c);
  void opaque_path_state(int c);
};

bool Parser::run() {
  for (;; ++pointer) {
    const int c = at(pointer);
    if (!step(c)) return false;
    if (pointer >= static_cast<std::ptrdiff_t>(in.size())) return true;
  }
}

// A state that decrements the pointer before it hands over makes the next state read the same
// byte, because run() always advances by one.
bool Parser::step(int c) {
  switch (state) {
    case State::scheme_start:
      if (is_alpha(c)) {
        buffer.push_back(to_lower(c));
        state = State::scheme;
      } else {
        state = State::no_scheme;
        --pointer;
      }
      return true;
    case State::scheme:
      return scheme_state(c);
    case State::no_scheme:
      return no_scheme_state(c);
    // With a base of the same scheme, only "//" starts a new authority; "http:x" is resolved as a
    // relative reference.
    case State::special_relative_or_authority:
      if (c == '/' && at(pointer + 1) == '/') {
        state = State::special_authority_ignore_slashes;
        ++pointer;
      } else {
        state = State::relative;
        --pointer;
      }
      return true;
    // The first '/' is already consumed. If no second one follows, the path state needs no
    // reminder of it, since it puts a '/' before each segment itself: "foo:/bar" gives "/bar".
    case State::path_or_authority:
      if (c == '/') {
        state = State::authority;
      } else {
        state = State::path;
        --pointer;
      }
      return true;
    case State::relative:
      relative_state(c);
      return true;
    case State::relative_slash:
      if (url.special && (c == '/' || c == '\\')) {
        state = State::special_authority_ignore_slashes;
      } else if (c == '/') {
        state = State::authority;
      } else {
        // A single slash keeps the base's authority but none of its path or query.
        url.copy_authority(*base);
        state = State::path;
        --pointer;
      }
      return true;
    case State::special_authority_slashes:
      state = State::special_authority_ignore_slashes;
      if (c == '/' && at(pointer + 1) == '/') ++pointer;
      else --pointer;
      return true;
    case State::special_authority_ignore_slashes:
      // Swallows any number of extra slashes and backslashes before the authority.
      if (c != '/' && c != '\\') {
        state = State::authority;
        --pointer;
      }
      return true;
    case State::authority:
      return authority_state(c);
    case State::host:
      return host_state(c);
    case State::port:
      return port_state(c);
    case State::file:
      file_state(c);
      return true;
    case State::file_slash:
      file_slash_state(c);
      return true;
    case State::file_host:
      return file_host_state(c);
    case State::path_start:
      // A special URL enters the path state even at '?', '#' or the end, so its path is at least
      // "/". Other schemes may keep an empty path.
      if (url.special) {
        state = State::path;
        if (c != '/' && c != '\\') --pointer;
      } else if (c == '?') {
        start_query();
      } else if (c == '#') {
        start_fragment();
      } else if (c != kEof) {
        state = State::path;
        if (c != '/') --pointer;
      }
      return true;
    case State::path:
      path_state(c);
      return true;
    case State::opaque_path:
      opaque_path_state(c);
      return true;
    case State::query:
      if (c == '#') {
        start_fragment();
      } else if (c != kEof) {
        const std::string_view run = run_until([](unsigned char b) { return b == '#'; });
        detail::append_encoded(url.query, run, url.special ? EncodeSet::special_query : EncodeSet::query);
        skip_run(run);
      }
      return true;
    case State::fragment:
      if (c != kEof) {
        // Nothing ends a fragment, so the whole rest is taken, later '#' bytes included.
        const std::string_view run = from_pointer();
        detail::append_encoded(url.fragment, run, EncodeSet::fragment);
        skip_run(run);
      }
      return true;
  }
  return true;
}

bool Parser::scheme_state(int c) {
  if (c != kEof && is_scheme_char(static_cast<unsigned char>(c))) {
    const std::string_view run = run_until([](unsigned char b) { return !is_scheme_char(b); });
    for (char ch : run) buffer.push_back(to_lower(static_cast<unsigned char>(ch)));
    skip_run(run);
    return true;
  }
  if (c != ':') {
    buffer.clear();
    state = State::no_scheme;
    // There was no scheme after all, so the text is read again from its start; the loop's
    // increment turns -1 into 0. In "foo/bar" the buffered "foo" is dropped and becomes a path
    // segment later.
    pointer = -1;
    return true;
  }
  url.scheme = buffer;
  url.special = is_special_scheme(url.scheme);
  buffer.clear();
  // Tested before the general special case, as file URLs have states of their own.
  if (url.scheme == "file") {
    state = State::file;
  } else if (url.special && base != nullptr && base->scheme() == url.scheme) {
    state = State::special_relative_or_authority;
  } else if (url.special) {
    state = State::special_authority_slashes;
  } else if (at(pointer + 1) == '/') {
    state = State::path_or_authority;
    ++pointer;
  } else {
    url.opaque_path = true;
    state = State::opaque_path;
  }
  return true;
}

bool Parser::no_scheme_state(int c) {
  // Without a base there is nothing to resolve against, and an opaque path has no segments to
  // resolve into, so such a base accepts only a new fragment.
  if (base == nullptr || (base->has_opaque_path() && c != '#')) return false;
  if (base->has_opaque_path()) {
    url.scheme = base->scheme();
    url.special = base->is_special();
    url.opaque_path = true;
    url.copy_path_and_query(*base);
    start_fragment();
  } else {
    state = base->scheme() == "file" ? State::file : State::relative;
    --pointer;
  }
  return true;
}

void Parser::relative_state(int c) {
  url.scheme = base->scheme();
  url.special = base->is_special();
  if (c == '/' || special_backslash(c)) {
    state = State::relative_slash;
    return;
  }
  url.copy_authority(*base);
  url.copy_path_and_query(*base);
  if (!continue_from_base_path(c)) return;
  url.shorten_path();
  state = State::path;
  --pointer;
}

bool Parser::continue_from_base_path(int c) {
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    // A new path makes the base's query meaningless.
    url.has_query = false;
    url.query.clear();
    return true;
  }
  return false;
}

void Parser::authority_at_sign() {
  // A further '@' shows that the previous one was part of the credentials, so it is put back
  // encoded: "a@b@h" gives the user name "a%40b" and the host "h".
  if (at_sign_seen) buffer.insert(0, "%40");
  at_sign_seen = true;
  for (char ch : buffer) {
    // Only the first ':' separates the name from the password; later ones belong to the password.
    if (ch == ':' && !password_token_seen) {
      password_token_seen = true;
      continue;
    }
    detail::append_encoded_byte(password_token_seen ? url.password : url.username, static_cast<unsigned char>(ch),
                                EncodeSet::userinfo);
  }
  buffer.clear();
}

bool Parser::authority_state(int c) {
  if (c == '@') {
    authority_at_sign();
  } else if (ends_authority(c)) {
    if (at_sign_seen && buffer.empty()) return false;
    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
    buffer.clear();
    state = State::host;
  } else {
    const std::string_view run = run_until([this](unsigned char b) { return b == '@' || ends_authority(b); });
    buffer += run;
    skip_run(run);
  }
  return true;
}

bool Parser::host_state(int c) {
  // Inside brackets a ':' is part of an IPv6 address and does not start the port.
  if (c == ':' && !inside_brackets) {
    if (buffer.empty()) return false;
    // parse_host() appends, so url.host must be empty here; Record::clear() saw to that, and no
    // copied host reaches this state.
    if (!detail::parse_host(buffer, !url.special, url.host)) return false;
    url.has_host = true;
    buffer.clear();
    state = State::port;
  } else if (ends_authority(c)) {
    --pointer;
    if (url.special && buffer.empty()) return false;
    if (!detail::parse_host(buffer, !url.special, url.host)) return false;
    url.has_host = true;
    buffer.clear();
    state = State::path_start;
  } else if (c == '[' || c == ']' || c == ':') {
    if (c != ':') inside_brackets = c == '[';
    buffer.push_back(static_cast<char>(c));
  } else {
    const std::string_view run =
        run_until([this](unsigned char b) { return b == ':' || b == '[' || b == ']' || ends_authority(b); });
    buffer += run;
    skip_run(run);
  }
  return true;
}

bool Parser::port_state(int c) {
  if (is_digit(c)) {
    buffer.push_back(static_cast<char>(c));
    return true;
  }
  if (!ends_authority(c)) return false;
  if (!buffer.empty()) {
    std::uint32_t port = 0;
    for (char digit : buffer) {
      port = port * 10 + static_cast<std::uint32_t>(digit - '0');
      // Checked per digit, so the number cannot overflow however long it is.
      if (port > 65535) return false;
    }
    url.port = static_cast<int>(port) == default_port(url.scheme) ? -1 : static_cast<int>(port);
    buffer.clear();
  }
  state = State::path_start;
  --pointer;
  return true;
}

void Parser::file_state(int c) {
  url.scheme = "file";
  url.special = true;
  // A file URL has a host even when it is empty, which is what makes it serialize with "//".
  url.has_host = true;
  url.host.clear();
  if (c == '/' || c == '\\') {
    state = State::file_slash;
    return;
  }
  if (base == nullptr || base->scheme() != "file") {
    state = State::path;
    --pointer;
    return;
  }
  url.has_host = base->has_host();
  url.host = base->hostname();
  url.copy_path_and_query(*base);
  if (!continue_from_base_path(c)) return;
  if (!starts_with_drive_letter(from_pointer())) url.shorten_path();
  else url.path.clear();
  state = State::path;
  --pointer;
}

void Parser::file_slash_state(int c) {
  if (c == '/' || c == '\\') {
    state = State::file_host;
    return;
  }
  if (base != nullptr && base->scheme() == "file") {
    url.has_host = base->has_host();
    url.host = base->hostname();
    const std::string_view base_path = base->pathname();
    if (!starts_with_drive_letter(from_pointer()) && !base_path.empty()) {
      const std::size_t end = base_path.find('/', 1);
      const std::string_view first = base_path.substr(1, end == std::string_view::npos ? end : end - 1);
      if (is_drive_letter(first, true)) {
        url.path.push_back('/');
        url.path += first;
      }
    }
  }
  state = State::path;
  --pointer;
}

bool Parser::file_host_state(int c) {
  if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
    buffer.push_back(static_cast<char>(c));
    return true;
  }
  --pointer;
  if (is_drive_letter(buffer)) {
    // The buffer is kept: it becomes the first path segment.
    state = State::path;
    return true;
  }
  url.has_host = true;
  url.host.clear();
  if (!buffer.empty()) {
    if (!detail::parse_host(buffer, false, url.host)) return false;
    // For file URLs "localhost" means the same as no host, so both get the same serialization.
    if (url.host == "localhost") url.host.clear();
  }
  buffer.clear();
  state = State::path_start;
  return true;
}

// Collects one encoded segment in the buffer and applies it to the path when a delimiter or the
// end arrives.
void Parser::path_state(int c) {
  const bool slash = c == '/' || special_backslash(c);
  if (!(c == kEof || slash || c == '?' || c == '#')) {
    const std::string_view run = run_until(
        [this](unsigned char b) { return b == '/' || b == '?' || b == '#' || special_backslash(b); });
    detail::append_encoded(buffer, run, EncodeSet::path);
    skip_run(run);
    return;
  }
  if (is_double_dot(buffer)) {
    url.shorten_path();
    // A ".." that ends the path leaves an empty last segment: "/a/b/.." gives "/a/", while in
    // "/a/b/../c" the next segment brings its own slash and the result is "/a/c".
    if (!slash) url.path.push_back('/');
  } else if (is_single_dot(buffer)) {
    if (!slash) url.path.push_back('/');
  } else {
    // Only the first segment of a file path can be a drive; its second character is always stored
    // as ':'.
    if (url.scheme == "file" && url.path.empty() && is_drive_letter(buffer)) buffer[1] = ':';
    url.path.push_back('/');
    url.path += buffer;
  }
  buffer.clear();
  if (c == '?') start_query();
  if (c == '#') start_fragment();
}

void Parser::opaque_path_state(int c) {
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c == ' ') {
    // A space before the query or fragment would be lost to trimming when
    // the address is parsed again, so it is escaped there.
    const int next = at(pointer + 1);
    url.path += (next == '?' || next == '#') ? "%20" : " ";
  } else if (c != kEof) {
    detail::append_encoded_byte(url.path, static_cast<unsigned char>(c), EncodeSet::c0_control);
  }
}

// Writes the components in order and notes where each begins and ends, as offsets into the single
// buffer. A part that is missing between the scheme and the path gets an empty range at the place
// where it would stand.
Url Parser::serialize() const {
  Url out;
  std::string& b = out.buffer_;
  auto& o = out.offsets_;
  // The 16 spare bytes cover the separators and the port, at most 13 in all: ':', "//", ':' and
  // '@' for the credentials, ':' with five digits, '?' and '#'.
  b.reserve(url.scheme.size() + url.username.size() + url.password.size() + url.host.size() + url.path.size() +
            url.query.size() + url.fragment.size() + 16);
  auto here = [&] { return static_cast<std::uint32_t>(b.size()); };
  b += url.scheme;
  o.scheme_end = here();
  b.push_back(':');
  if (url.has_host) b += "//";
  o.username_start = o.username_end = here();
  if (url.has_host && (!url.username.empty() || !url.password.empty())) {
    b += url.username;
    o.username_end = here();
    o.password_start = o.password_end = here();
    // A name alone is written without a colon, "u@h"; a password alone keeps it, ":p@h".
    if (!url.password.empty()) {
      b.push_back(':');
      o.password_start = here();
      b += url.password;
      o.password_end = here();
    }
    b.push_back('@');
  } else {
    o.password_start = o.password_end = here();
  }
  o.host_start = here();
  b += url.host;
  o.host_end = o.port_start = o.port_end = here();
  if (url.has_host && url.port >= 0) {
    b.push_back(':');
    o.port_start = here();
    b += std::to_string(url.port);
    o.port_end = here();
  }
  o.port = url.has_host ? url.port : -1;
  // Without a host, a path starting with "//" would be read back as an authority. "/." goes in
  // front of it, and pathname_start is taken after that, so the path itself does not include it.
  if (!url.has_host && !url.opaque_path && url.path.size() > 1 && url.path[0] == '/' && url.path[1] == '/') {
    b += "/.";
  }
  o.pathname_start = here();
  b += url.path;
  o.pathname_end = here();
  if (url.has_query) {
    o.search_start = here();
    b.push_back('?');
    b += url.query;
    o.search_end = here();
  }
  if (url.has_fragment) {
    o.hash_start = here();
    b.push_back('#');
    b += url.fragment;
  }
  out.has_host_ = url.has_host;
  out.special_ = url.special;
  out.opaque_path_ = url.opaque_path;
  return out;
}

namespace {

constexpr std::size_t kMaxInput = 0x3fffffff;  // offsets are 32-bit; no address comes near 4 GiB

Result<Url> parse_by_state_machine(std::string_view input, const Url* base) {
  if (input.size() > kMaxInput) return fail("address too long");
  Scratch& s = scratch;
  // The last parse on this thread, failed or not, left its values here.
  s.url.clear();
  s.buffer.clear();
  Parser parser{clean_input(input, s.cleaned), base, s.url, s.buffer};
  Result<Url> result = parser.run() ? Result<Url>(parser.serialize()) : fail("invalid address");
  // Must follow serialize(), because the parser may be reading from the strings freed here.
  release_if_large(s);
  return result;
}

}  // namespace

Result<Url> parse(std::string_view input, const Url* base) {
  // Oversized input skips the fast path and is turned down by the state machine's own check.
  if (input.size() <= kMaxInput) {
    Url url;
    if (detail::parse_by_fast_path(input, base, url)) return url;
  }
  return parse_by_state_machine(input, base);
}

namespace detail {
Result<Url> parse_by_state_machine(std::string_view input, const Url* base) {
  // The qualification picks the function above; without it this one would call itself without end.
  return url::parse_by_state_machine(input, base);
}
}  // namespace detail

}  // namespace orvex::url
