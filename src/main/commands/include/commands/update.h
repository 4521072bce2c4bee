// The self-update: the page pushes an installer in base64 pieces, the shell
// writes it to the orvex-update folder and starts it. This part holds the
// files and the start, apart from the window shell (update_commands.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/update_slot.h"
#include "orvex/result.h"

namespace orvex {

inline constexpr std::string_view update_progress_event = "orvex://update-progress";

struct UpdateProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::int32_t percent = -1;
};

// The proposed file name reduced to its last path component and the
// characters A-Z a-z 0-9 - . _, without leading or trailing dots. Fails
// with "bad installer name" or "unsupported installer kind".
Result<std::string> clean_installer_name(std::string_view filename);

// -1 when total is unknown (0), else the rounded share in 0..100.
std::int32_t progress_percent(std::uint64_t received, std::uint64_t total);

// The payload as compact JSON text, members in the order received, total, percent.
std::string progress_payload_text(const UpdateProgress& progress);

// How a finished download is started, chosen by its name's ending.
struct InstallerStart {
  std::string program;
  std::vector<std::string> args;
  bool no_window = false;    // the command interpreter runs without a console
  bool make_executable = false;  // the file itself is the program
  bool verbatim_args = false;    // `args` are cmd's own words, quoted for it already
};
// An installer started through cmd has its path quoted for cmd, which reads
// & | < > ^ outside quotes; a path holding " or % (expanded even inside
// quotes) cannot be passed safely and is refused.
Result<InstallerStart> installer_start_for(const std::string& path);

// The orvex-update folder in the system temporary folder.
std::filesystem::path update_folder();

// Creates `folder` for downloads: parents as needed, the folder itself
// private to this user. Refuses a folder that is a symlink, not a directory
// or owned by someone else. Where another user holds the name (the
// temporary folder is shared), the same is done with `folder`-<uid> beside
// it. Answers the folder to download into.
Result<std::filesystem::path> prepare_update_folder(const std::filesystem::path& folder);

// What begin answers while another instance downloads under the same name
// in the same folder; nothing of that download is touched.
inline constexpr std::string_view update_file_busy =
    "another instance of the application is downloading an update under that name";

// The three steps on a slot, apart from the shell. `folder` is where begin
// creates the file (or beside it, as prepare_update_folder chooses); a begin
// of the name this slot is downloading under starts that download again.
// `start` launches an installer.
using InstallerLauncher = std::function<Status(const InstallerStart&)>;
Result<std::string> update_begin(UpdateSlot& slot, std::string_view filename, std::optional<std::uint64_t> total,
                                 const std::filesystem::path& folder);
Result<UpdateProgress> update_chunk(UpdateSlot& slot, std::string_view data);
Result<std::string> update_install(UpdateSlot& slot, const InstallerLauncher& launch);

// Starts the installer as its kind needs (spawned, untracked).
Status launch_installer(const InstallerStart& start);

// Text for the page: each invalid UTF-8 sequence (its maximal subpart)
// becomes one U+FFFD.
std::string path_text(std::string_view path);

}  // namespace orvex
