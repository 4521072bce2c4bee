// Starting the registry tool and collecting its standard output.
#include "startup/installer_language.h"

#include "os/process.h"

namespace orvex {

std::optional<std::string> run_reg_query(const std::string& key) {
  // On Windows a bare "reg" is taken from the system folder, never from the
  // current one, where anyone who can write there could plant one.
  auto run = os::run_and_capture("reg", {"query", key, "/v", "Installer Language"}, {.no_window = true});
  if (!run) return std::nullopt;
  return std::move(run->output);
}

}  // namespace orvex
