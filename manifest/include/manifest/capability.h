// The application's one capability, resolved into per-command grants, and the
// permission check that the window shell runs for every page command.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/permission_manifest.h"
#include "orvex/result.h"
#include "webshell/webshell.h"

namespace orvex::url {
class OriginPattern;
class Url;
}  // namespace orvex::url

namespace orvex::manifest {

// A window or web-view label pattern: '*' matches any run of characters (the
// empty run too), every other character only itself; case-sensitive, whole label.
class LabelPattern {
 public:
  static Result<LabelPattern> compile(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }
  bool operator==(const LabelPattern& other) const { return text_ == other.text_; }

 private:
  std::string text_;
  std::vector<std::string> literals_;  // the text split at each '*'
};

// A remote origin pattern ("https://*.orvex.ir"), compiled once by the URL
// library's pattern matcher and shared by every grant that names it.
class RemoteOrigin {
 public:
  static Result<RemoteOrigin> compile(std::string_view text);
  const std::string& text() const { return text_; }
  bool operator==(const RemoteOrigin& other) const { return text_ == other.text_; }

  // The caller parses the page's address once per call, not once per pattern.
  bool matches(const url::Url& address) const;

 private:
  std::string text_;
  std::shared_ptr<const url::OriginPattern> compiled_;
};

struct GrantOrigin {
  bool local = false;
  std::optional<RemoteOrigin> remote;  // set exactly when !local

  bool operator==(const GrantOrigin&) const = default;
};

struct CommandGrant {
  GrantOrigin origin;
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  std::optional<std::size_t> scope;  // index into the command-scope table; never set here

  bool operator==(const CommandGrant&) const = default;
};

using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct ResolvedCapability {
  GrantTable allowed;  // 112 keys, ascending byte order
  GrantTable denied;   // empty
  std::map<std::size_t, std::string> command_scopes;  // empty: no command takes a scope
  std::vector<std::string> global_scopes;             // empty
  bool has_app_manifest = false;

  bool operator==(const ResolvedCapability&) const = default;
};

// A capability as declared. A permission reference is a permission or set
// identifier of the application's manifest ("allow-tts-speak"), or a manifest
// name, ':' and an identifier in that manifest ("core:default").
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = false;
  std::vector<std::string> remote_origins;
  std::vector<std::string> permissions;
};

// The application's one capability: every application command and the core
// default set, for windows "main", "orvex-battle-*" and "private-*", on the
// local origin and the platform's three https origins.
Capability app_capability();

// Resolves the capability's permissions through `manifests` into per-command
// grants, compiling every pattern once. Fails on a pattern that does not
// compile or a reference that names nothing.
Result<ResolvedCapability> resolve_capability(const Capability& capability, const ManifestTable& manifests);

// The grants that admit one call, in table order; empty means refused. Held
// inline so that a check allocates nothing beyond parsing the address.
class Admission {
 public:
  static constexpr std::size_t capacity = 8;
  std::span<const CommandGrant* const> grants() const { return {items_.data(), count_}; }
  bool allowed() const { return count_ > 0; }
  void add(const CommandGrant* grant);

 private:
  std::array<const CommandGrant*, capacity> items_{};
  std::size_t count_ = 0;
};

Admission check_permission(const ResolvedCapability& capability, std::string_view command_key,
                           std::string_view window_label, std::string_view webview_label,
                           const webshell::CallOrigin& origin);

}  // namespace orvex::manifest
