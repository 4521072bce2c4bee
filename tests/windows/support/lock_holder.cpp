// lock_holder DIR MILLISECONDS: takes the device lock in DIR as another
// process would, prints "held" once it has it, keeps it for the given time
// and releases it. Exit code 0 when the lock was taken, 1 otherwise.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "shared_signin/device_lock.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  auto lock = orvex::signin::DeviceLock::acquire(argv[1], std::chrono::milliseconds(3000));
  if (!lock) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[2])));
  lock->release();
  return 0;
}
