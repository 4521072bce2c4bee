// update_holder FOLDER READY RELEASE: another instance of the application
// downloading an update: begins setup.exe (3 bytes) in FOLDER and writes its
// piece, makes the file READY, and holds the download until RELEASE appears
// (30 s at most). Exit code 0 when it began and its download was still whole
// at the end, 1 otherwise.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/update.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const std::filesystem::path folder = argv[1], ready = argv[2], release = argv[3];
  orvex::UpdateSlot slot;
  if (!orvex::update_begin(slot, "setup.exe", 3, folder) || !orvex::update_chunk(slot, "QUJD")) return 1;
  std::ofstream(ready) << "ready";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(release) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Install checks that the file still holds what this instance wrote.
  return orvex::update_install(slot, [](const orvex::InstallerStart&) -> orvex::Status { return {}; }) ? 0 : 1;
}
