// Managed state of the self-update: the download in progress, if any.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace orvex {

// This instance's hold on its download file: an open descriptor (a handle on
// Windows) that carries an exclusive advisory lock on the file, so that a
// second instance of the application cannot cut the file under the same name
// while this one writes or starts it. The descriptor is open for reading
// only: a writer would keep the installer from being started. Ending the
// claim releases the lock; the system releases it when the process ends,
// however it ends.
class DownloadClaim {
 public:
  DownloadClaim() = default;
  explicit DownloadClaim(std::intptr_t handle) : handle_(handle) {}
  DownloadClaim(DownloadClaim&& other) noexcept : handle_(std::exchange(other.handle_, none)) {}
  DownloadClaim& operator=(DownloadClaim&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, none);
    }
    return *this;
  }
  ~DownloadClaim() { release(); }

  std::intptr_t handle() const { return handle_; }

 private:
  static constexpr std::intptr_t none = -1;  // also Windows' INVALID_HANDLE_VALUE
  void release();
  std::intptr_t handle_ = none;
};

struct UpdateDownload {
  std::string path;            // full path of the file being written
  std::uint64_t total = 0;     // announced size in bytes; 0 means unknown
  std::uint64_t received = 0;  // decoded bytes appended since begin
  DownloadClaim claim;         // held until the download is replaced or the application ends
};

// One per application, registered empty by the setup hook. `lock` guards
// `current`.
struct UpdateSlot {
  std::mutex lock;
  std::optional<UpdateDownload> current;
};

}  // namespace orvex
