// One contender of the sign-in churn test: runs one kind of sign-in job in a
// loop against the shared record and checks after every step that the stored
// secret is either absent or a valid record. Exit 0 when every check held.
//
//   signin_churn mint|share|forget|signout ITERATIONS
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "credstore/credstore.h"
#include "shared_signin/shared_record.h"
#include "shared_signin/sign_out.h"
#include "shared_signin/signin_context.h"
#include "shared_signin/signin_dir.h"
#include "shared_signin/vault.h"
#include "signin/signin_jobs.h"

namespace {

using namespace orvex::signin;

void run_step(std::string_view kind, int step) {
  const auto directory = signin_dir();
  if (kind == "mint") {
    (void)mint_worker(directory, "access-" + std::to_string(step));
  } else if (kind == "share") {
    (void)adopt_worker(directory, "ticket-0123456789abcdef-" + std::to_string(step));
  } else if (kind == "forget") {
    (void)forget_worker(directory);
  } else {
    (void)sign_out(make_signin_context());
  }
}

// Absent, or a text that reads as a record; anything else is corruption.
bool store_is_sound() {
  auto secret = orvex::credstore::read_secret(vault_entry());
  if (!secret) {
    std::fprintf(stderr, "churn: store error: %s\n", secret.error().c_str());
    return false;
  }
  if (!*secret) return true;
  if (parse_shared_record(**secret)) return true;
  std::fprintf(stderr, "churn: stored text is not a record\n");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  const std::string_view kind = argv[1];
  const int iterations = std::atoi(argv[2]);
  for (int step = 0; step < iterations; ++step) {
    run_step(kind, step);
    if (!store_is_sound()) return 3;
  }
  return 0;
}
