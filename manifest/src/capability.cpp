#include "manifest/capability.h"

#include <algorithm>

#include "capability_internal.h"

namespace orvex::manifest {
namespace {

std::vector<std::string> split_at_stars(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t star = text.find('*', start);
    parts.emplace_back(text.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start));
    if (star == std::string_view::npos) return parts;
    start = star + 1;
  }
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const LabelPattern& p) { return p.matches(label); });
}

Admission admit_local(const std::vector<CommandGrant>* denied, const std::vector<CommandGrant>& allowed,
                      std::string_view window_label, std::string_view webview_label) {
  Admission admission;
  if (denied && std::any_of(denied->begin(), denied->end(), [](const CommandGrant& g) { return g.origin.local; }))
    return admission;
  for (const CommandGrant& grant : allowed) {
    if (grant.origin.local && detail::labels_admit(grant, window_label, webview_label)) admission.add(&grant);
  }
  return admission;
}

}  // namespace

Result<LabelPattern> LabelPattern::compile(std::string_view text) {
  if (text.empty()) return fail("empty label pattern");
  LabelPattern pattern;
  pattern.text_ = std::string(text);
  pattern.literals_ = split_at_stars(text);
  return pattern;
}

// The first literal anchors the start and the last the end; the ones between
// are found left to right, each as early as possible, which is enough for '*'.
bool LabelPattern::matches(std::string_view label) const {
  if (literals_.size() == 1) return label == literals_.front();
  const std::string& head = literals_.front();
  const std::string& tail = literals_.back();
  if (label.size() < head.size() + tail.size()) return false;
  if (!label.starts_with(head) || !label.ends_with(tail)) return false;
  std::string_view middle = label.substr(head.size(), label.size() - head.size() - tail.size());
  for (std::size_t i = 1; i + 1 < literals_.size(); ++i) {
    std::size_t found = middle.find(literals_[i]);
    if (found == std::string_view::npos) return false;
    middle.remove_prefix(found + literals_[i].size());
  }
  return true;
}

void Admission::add(const CommandGrant* grant) {
  if (count_ < capacity) items_[count_++] = grant;
}

namespace detail {

bool labels_admit(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label) {
  return any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label);
}

}  // namespace detail

Admission check_permission(const ResolvedCapability& capability, std::string_view command_key,
                           std::string_view window_label, std::string_view webview_label,
                           const webshell::CallOrigin& origin) {
  auto allowed = capability.allowed.find(command_key);
  if (allowed == capability.allowed.end()) return {};
  auto denied_entry = capability.denied.find(command_key);
  const std::vector<CommandGrant>* denied =
      denied_entry == capability.denied.end() ? nullptr : &denied_entry->second;
  if (origin.local) return admit_local(denied, allowed->second, window_label, webview_label);
  return detail::admit_remote(denied, allowed->second, window_label, webview_label, origin.address);
}

}  // namespace orvex::manifest
