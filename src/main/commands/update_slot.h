// Managed state of the self-update: the download in progress, if any.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace orvex {

struct UpdateDownload {
  std::string path;
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
};

struct UpdateSlot {
  std::mutex lock;
  std::optional<UpdateDownload> current;
  // Set when a holder of the lock failed half-way; later calls answer "state poisoned".
  bool poisoned = false;
};

}  // namespace orvex
