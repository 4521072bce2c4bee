// The sign-in page commands. Each hands its one credential-store or sign-in
// job to the blocking pool and answers the page when it ends, so that a
// keyring that is slow or never answers holds no event-loop thread.
// orvex_signin_state is called on the delivering thread, the other four on a
// task worker.
#include "signin/page_commands.h"

#include <memory>
#include <optional>
#include <variant>

#include "panel/own_page.h"
#include "panel/panel_url.h"
#include "runtime/runtime.h"
#include "shared_signin/result_codes.h"
#include "shared_signin/signin_context.h"
#include "shared_signin/signin_dir.h"
#include "shared_signin/vault.h"
#include "signin/app_signin.h"
#include "signin/one_read_at_a_time.h"
#include "signin/signed_out_watch.h"
#include "signin/signin_jobs.h"
#include "signin/signin_log.h"
#include "url/url.h"

namespace orvex {

namespace {

using signin::JobResult;
namespace result_code = signin::result_code;

void answer(webshell::Reply& reply, const std::optional<JobResult>& result) {
  if (!result) return reply.reject(result_code::job_lost);
  if (!*result) return reply.reject(result->error());
  reply.resolve(result->value());
}

webshell::Json signed_in_answer(bool signed_in) { return webshell::Json{{"signed_in", signed_in}}; }

// Mint and share: window and argument first, then the page check and the switch.
template <typename Worker>
void run_session_command(webshell::Request& request, const char* key, Worker worker) {
  auto argument = webshell::arg_string(request, key);
  if (!argument) return request.reply.reject(argument.take_error());
  if (!is_own_page(request)) return request.reply.reject(result_code::not_own_page);
  if (!signin::shared_signin_enabled()) return request.reply.resolve(false);
  runtime::spawn_blocking(
      [directory = signin::signin_dir(), text = std::move(argument).value(), worker] { return worker(directory, text); },
      [reply = std::move(request.reply)](std::optional<JobResult> result) mutable { answer(reply, result); });
}

// The common part of the two forget commands; `then` gets the result, or
// false at once when the shared sign-in is off.
template <typename Then>
void forget_shared_record(Then then) {
  if (!signin::shared_signin_enabled()) return then(std::optional<JobResult>(JobResult(false)));
  runtime::spawn_blocking([directory = signin::signin_dir()] { return signin::forget_worker(directory); },
                          std::move(then));
}

// The state command's store reads: calls that come while one runs share the
// next (signin/one_read_at_a_time.h), so a page asking many times a second of
// a slow keyring holds one pool thread. A store error reads as signed out,
// like a missing or unreadable record.
signin::OneReadAtATime<bool>& state_reads() {
  static auto* reads = new signin::OneReadAtATime<bool>([](signin::OneReadAtATime<bool>::Answer done) {
    runtime::spawn_blocking(
        [] { return std::holds_alternative<signin::SharedRecord>(signin::read_record(signin::vault_entry())); },
        std::move(done));
  });  // never destroyed: a read may still be running at exit
  return *reads;
}

void clear_and_return_to_panel(const webshell::Window& window) {
  signin::take_signed_out_marker();
  signin::log_signin_line("forget", "this app clears its cookies now");
  auto panel = url::parse(panel_url);
  if (!panel) return (void)window.clear_browsing_data();
  (void)window.clear_browsing_data([window, address = std::string(panel->href())] { (void)window.navigate(address); });
}

}  // namespace

void orvex_signin_state(webshell::Request& request) {
  // Decided here, from the document that made the call.
  if (!is_own_page(request)) return request.reply.reject(result_code::not_own_page);
  if (!signin::shared_signin_enabled()) return request.reply.resolve(signed_in_answer(false));
  auto reply = std::make_shared<webshell::Reply>(std::move(request.reply));
  state_reads().ask([reply](std::optional<bool> signed_in) {
    if (!signed_in) return reply->reject(result_code::job_lost);
    reply->resolve(signed_in_answer(*signed_in));
  });
}

void orvex_signin_mint(webshell::Request& request) { run_session_command(request, "access", signin::mint_worker); }

void orvex_signin_share(webshell::Request& request) { run_session_command(request, "ticket", signin::adopt_worker); }

void orvex_signin_forget(webshell::Request& request) {
  forget_shared_record(
      [reply = std::move(request.reply)](std::optional<JobResult> result) mutable { answer(reply, result); });
}

void orvex_signin_forget_here(webshell::Request& request) {
  if (!is_own_page(request)) return request.reply.reject(result_code::not_own_page);
  forget_shared_record([reply = std::move(request.reply), window = request.window](
                           std::optional<JobResult> result) mutable {
    if (result && *result) clear_and_return_to_panel(window);
    answer(reply, result);
  });
}

}  // namespace orvex
