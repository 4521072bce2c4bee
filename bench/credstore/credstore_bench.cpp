// The credential store against a real keyring daemon (run it under
// tests/support/with-keyring): the time of a read and of a write, alone and
// with eight threads reading at once, and what the reads leave in the
// daemon. The baseline, measured in the same run, is a read done the way a
// program without a kept session does it: a new Secret Service proxy and
// encrypted session for each search.
//
//   credstore_bench [reads] [writes] [threaded reads per thread] [baseline reads]
#define SECRET_API_SUBJECT_TO_CHANGE
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "credstore/credstore.h"
#include "summary_row.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvex::credstore::Entry;

// The one entry that the timed writes, the timed reads and the baseline search share, so all of
// them measure the same record. main stores it before any read.
const Entry kEntry{"ir.orvex.desktop.signin", "shared"};
// read_once compares the whole text with this constant, so every write in this program has to
// store exactly this record.
const std::string kRecord =
    R"({"v":1,"user_id":"user_9","refresh_token":"bench-refresh-token-0123456789abcdefghijklmnopqrstuvwxyz",)"
    R"("updated_at":1735689600000})";

struct Figures {
  double median_ms = 0;
  double p99_ms = 0;
};

// Sorts its own copy of the samples and picks by nearest rank, so each figure is a time that was
// really measured, not an average of two. With 5 samples the median has rank ceil(2.5) = 3, index
// 2, and p99 has rank ceil(4.95) = 5, index 4, the slowest one. An empty list gives zeros.
Figures figures_of(std::vector<double> samples_ms) {
  if (samples_ms.empty()) return {};
  std::sort(samples_ms.begin(), samples_ms.end());
  const auto at = [&](double share) {
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(samples_ms.size())));
    // Ranks count from 1 and indexes from 0. The clamp keeps a rank of 0 from wrapping round in
    // the unsigned subtraction, and a rounded-up one from passing the end.
    return samples_ms[std::clamp<std::size_t>(rank, 1, samples_ms.size()) - 1];
  };
  return {at(0.5), at(0.99)};
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Ends the whole process, also when a reader thread calls it. Because it never returns, callers
// may use a pointer right after its null check, and resident_mib needs no return at its end.
[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "credstore_bench: %s\n", why.c_str());
  std::exit(1);
}

// Any wrong answer ends the run, so no failed read ends up among the samples. An absent entry
// counts as wrong too: it becomes empty text, which differs from kRecord.
void read_once() {
  auto read = orvex::credstore::read_secret(kEntry);
  if (!read.ok()) give_up("read failed: " + read.error());
  if (read->value_or("") != kRecord) give_up("read answered another secret");
}

// Each sample covers read_once as a whole, including the comparison with the expected record. The
// reserve keeps the vector from growing between samples.
std::vector<double> timed_reads(int count) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    read_once();
    samples.push_back(ms_since(start));
  }
  return samples;
}

std::vector<double> timed_writes(int count) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    auto written = orvex::credstore::write_secret(kEntry, "credstore bench", kRecord);
    // The clock stops before the result is looked at, so only the write itself is timed.
    samples.push_back(ms_since(start));
    if (!written.ok()) give_up("write failed: " + written.error());
  }
  return samples;
}

struct ThreadedFigures {
  Figures per_read;
  double reads_per_second = 0;
};

// Pools the samples of all threads for the per-read figures and takes the rate from wall time.
// That time runs from before the first thread starts until the last has joined, so thread start-up
// is in it: 8 threads with 1000 reads each in 2 s give 4000 reads/s.
ThreadedFigures threaded_reads(int threads, int reads_each) {
  std::vector<std::vector<double>> samples(static_cast<std::size_t>(threads));
  std::vector<std::thread> readers;
  const auto start = Clock::now();
  // Each thread assigns only to its own element, so no lock is needed. The outer vector has its
  // full size beforehand; growing it here would leave the captured references dangling.
  for (auto& mine : samples) readers.emplace_back([&mine, reads_each] { mine = timed_reads(reads_each); });
  for (auto& reader : readers) reader.join();
  const double elapsed_s = ms_since(start) / 1000;
  std::vector<double> all;
  for (const auto& mine : samples) all.insert(all.end(), mine.begin(), mine.end());
  return {figures_of(all), static_cast<double>(all.size()) / elapsed_s};
}

// A search for the entry on a Secret Service proxy and session of its own.
std::vector<double> timed_reads_with_a_session_each(int count) {
  // The table keeps bare pointers and has no destroy functions. That works because the keys are
  // literals and the values belong to kEntry, which outlives the table.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(kEntry.service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("username"), const_cast<char*>(kEntry.user.c_str()));
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    GError* error = nullptr;
    // secret_service_open_sync makes a new proxy each time, whereas secret_service_get_sync would
    // hand out a shared one and the baseline would no longer pay for its own session.
    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) give_up(std::string("baseline: ") + error->message);
    GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
    // An empty GList is a null pointer, so a search without a match ends the run here.
    if (!items) give_up("baseline: the entry was not found");
    // Taken before the releases below, so the cost of dropping the items and the proxy is not part
    // of the sample.
    samples.push_back(ms_since(start));
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
  }
  g_hash_table_unref(attributes);
  return samples;
}

// The process that owns the Secret Service's name on the session bus.
pid_t keyring_daemon_pid() {
  // Asks the bus itself which process owns the name, waiting at most 5000 ms. The call fails if
  // the reply is not a single unsigned integer, so the unpacking below can rely on its form.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) give_up(std::string("session bus: ") + error->message);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      &error);
  if (!reply) give_up(std::string("no keyring daemon on the session bus: ") + error->message);
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  g_object_unref(bus);
  return static_cast<pid_t>(pid);
}

// Resident memory in MiB, from the kernel's own count.
double resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Skips the six characters of the label; strtod passes over the padding and stops at the unit.
    // The kernel counts in units of 1024 bytes, so "VmRSS: 8192 kB" gives 8 MiB.
    if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024;
  }
  give_up("no resident memory for the keyring daemon");
}

std::string fixed(double value, int digits, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f%s", digits, value, unit);
  return text;
}

void print_row(const char* what, int count, const Figures& figures) {
  std::printf("| %s | %d | %.3f ms | %.3f ms |\n", what, count, figures.median_ms, figures.p99_ms);
}

// An argument that is not a number becomes 0 through atoi, not the fallback. A count of 0 then
// leaves no samples, and figures_of answers zeros.
int argument(int argc, char** argv, int index, int fallback) {
  return argc > index ? std::atoi(argv[index]) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int reads = argument(argc, argv, 1, 5000);
  const int writes = argument(argc, argv, 2, 1000);
  const int threaded_each = argument(argc, argv, 3, 1000);
  const int baseline_reads = argument(argc, argv, 4, 300);
  constexpr int kThreads = 8;

  // The reads and the baseline search need the entry to exist, and give up without it.
  if (auto written = orvex::credstore::write_secret(kEntry, "credstore bench", kRecord); !written.ok()) {
    give_up("write failed: " + written.error());
  }
  const pid_t daemon = keyring_daemon_pid();
  timed_reads(20);  // the first reads open what later ones reuse
  const double rss_before = resident_mib(daemon);
  const Figures read = figures_of(timed_reads(reads));
  // Read before the writes start, so the difference from rss_before covers the single-threaded
  // reads alone.
  const double rss_after = resident_mib(daemon);
  const Figures write = figures_of(timed_writes(writes));
  const ThreadedFigures threaded = threaded_reads(kThreads, threaded_each);
  // Measured afresh because the writes and the threaded reads have run since the last reading, and
  // their effect must not be charged to the baseline.
  const double rss_before_baseline = resident_mib(daemon);
  const Figures baseline = figures_of(timed_reads_with_a_session_each(baseline_reads));
  const double rss_after_baseline = resident_mib(daemon);

  std::printf("\nCredential store against the run's keyring daemon (pid %d)\n", static_cast<int>(daemon));
  std::printf("| Operation | Count | Median | p99 |\n|---|---|---|---|\n");
  print_row("read_secret", reads, read);
  print_row("write_secret", writes, write);
  print_row("read_secret, 8 threads at once (per read)", kThreads * threaded_each, threaded.per_read);
  print_row("baseline: a search with a session of its own", baseline_reads, baseline);
  std::printf("8 threads: %.0f reads/s in all\n", threaded.reads_per_second);
  std::printf("keyring daemon resident memory: %.2f MiB before %d reads, %.2f MiB after (%+.2f MiB)\n", rss_before,
              reads, rss_after, rss_after - rss_before);
  // The last figure spreads the growth over the reads: 3 MiB more after 300 reads is 3 * 1024 /
  // 300, about 10.2 KiB a read. The max avoids a division by zero when no baseline reads were
  // asked for.
  std::printf("baseline: %.2f MiB before %d reads, %.2f MiB after (%+.3f MiB, %.1f KiB a read)\n\n",
              rss_before_baseline, baseline_reads, rss_after_baseline, rss_after_baseline - rss_before_baseline,
              (rss_after_baseline - rss_before_baseline) * 1024 / std::max(baseline_reads, 1));

  // The goals are only printed as text. Missing one does not change the exit status, which is 0
  // once every step has succeeded.
  orvex::bench::summary_row("credential store read, median", fixed(baseline.median_ms, 2, " ms (session each)"),
                            fixed(read.median_ms, 3, " ms"), "<= 2 ms");
  orvex::bench::summary_row("keyring daemon memory after " + std::to_string(reads) + " reads",
                            fixed(rss_before, 2, " MiB before"), fixed(rss_after - rss_before, 2, " MiB more"),
                            "<= 1 MiB");
  return 0;
}
