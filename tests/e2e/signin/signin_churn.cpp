// One contender of the sign-in churn test: runs one kind of sign-in job in a
// loop against the shared record, prints each job's answer on a line of its
// own ("<kind> true", "<kind> false" or "<kind> <code>") and checks after
// every step that the stored secret is either absent or a valid record.
// Exit 0 when every check held.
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

std::string answer_text(const JobResult& result) {
  if (!result) return result.error();
  return *result ? "true" : "false";
}

std::string run_step(std::string_view kind, int step) {
  const auto directory = signin_dir();
  if (kind == "mint") return answer_text(mint_worker(directory, "access-" + std::to_string(step)));
  if (kind == "share") return answer_text(adopt_worker(directory, "ticket-0123456789abcdef-" + std::to_string(step)));
  if (kind == "forget") return answer_text(forget_worker(directory));
  const auto removed = sign_out(make_signin_context());
  if (!removed) return removed.error().code();
  return *removed ? "true" : "false";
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
    const std::string answer = run_step(kind, step);
    std::printf("%s %s\n", argv[1], answer.c_str());
    std::fflush(stdout);
    if (!store_is_sound()) return 3;
  }
  return 0;
}
