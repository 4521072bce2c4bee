/*
 * Runs the blocking work behind the page commands and turns each outcome into a result code and
 * one log line. Mint and adopt share locked_session_job, which holds the device lock around the
 * network calls and the record write; mint first trades its access token for a ticket, and from
 * there both go through store_client_session. Forget goes through sign_out instead.
 */
#include "signin/signin_jobs.h"

#include <string_view>

#include "shared_signin/device_lock.h"
#include "shared_signin/result_codes.h"
#include "shared_signin/shared_record.h"
#include "shared_signin/sign_out.h"
#include "shared_signin/signin_api.h"
#include "shared_signin/signin_context.h"
#include "shared_signin/unicode_text.h"
#include "shared_signin/vault.h"
#include "signin/signin_log.h"

namespace orvex::signin {

namespace {

JobResult net_failure(NetErrorKind kind) { return fail(std::string(net_error_code(kind))); }

// Client session from the ticket, then the record written as the last step,
// so any failure leaves the store as it was.
JobResult store_client_session(const SigninContext& context, std::string_view ticket) {
  auto session = request_client_session(*context.client, ticket);
  if (!session) return net_failure(session.error());
  const auto record = SharedRecord::create(session->user_id, session->refresh_token);
  if (!record) return fail(result_code::no_vault);
  if (!write_record(context.entry(), record_json(*record))) return fail(result_code::no_vault);
  return true;
}

// The common frame of mint and adopt: blank test on the trimmed text, the
// lock around `work`, and the one log line.
template <typename Work>
JobResult locked_session_job(const std::filesystem::path& directory, std::string_view area, const std::string& input,
                             const char* blank_code, Work work) {
  const SigninContext context = make_signin_context(directory, http_client());
  // The inner function gives the early returns and the finished work one common exit, so a blank
  // input or a busy lock is logged like any other outcome.
  JobResult result = [&]() -> JobResult {
    // Trimming serves this test alone: the workers send the text as it was given. An input of only
    // white space fails here, before the lock is tried.
    if (trim_unicode_white_space(input).empty()) return fail(blank_code);
    auto lock = DeviceLock::acquire(context.directory, context.lock_budget);
    if (!lock) return fail(result_code::busy);
    // The lock covers the requests as well as the write, so another holder of it cannot change the
    // record between them.
    JobResult done = work(context);
    lock->release();
    return done;
  }();
  log_signin_line(area, result ? std::string_view("shared record written") : std::string_view(result.error()));
  return result;
}

}  // namespace

JobResult mint_worker(const std::filesystem::path& directory, const std::string& access) {
  return locked_session_job(directory, "mint", access, result_code::bad_token, [&](const SigninContext& context) -> JobResult {
    auto ticket = request_ticket(*context.client, access);
    // Returning here leaves the existing shared record untouched.
    if (!ticket) return net_failure(ticket.error());
    return store_client_session(context, *ticket);
  });
}

JobResult adopt_worker(const std::filesystem::path& directory, const std::string& ticket) {
  return locked_session_job(directory, "adopt", ticket, result_code::bad_ticket,
                            [&](const SigninContext& context) { return store_client_session(context, ticket); });
}

JobResult forget_worker(const std::filesystem::path& directory) {
  const SigninContext context = make_signin_context(directory, http_client());
  auto removed = sign_out(context);
  if (!removed) {
    const std::string code = removed.error().code();
    log_signin_line("forget", code);
    return fail(code);
  }
  log_signin_line("forget", *removed ? "record removed" : "no record");
  // False is a success too: there was no record to remove, and the caller gets a value rather than
  // an error code.
  return *removed;
}

}  // namespace orvex::signin
