// Managed state of the self-update: the download in progress, if any.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace orvex {

struct UpdateDownload {
  std::string path;            // full path of the file being written
  std::uint64_t total = 0;     // announced size in bytes; 0 means unknown
  std::uint64_t received = 0;  // decoded bytes appended since begin
};

// One per application, registered empty by the setup hook. `lock` guards
// `current`.
struct UpdateSlot {
  std::mutex lock;
  std::optional<UpdateDownload> current;
};

}  // namespace orvex
