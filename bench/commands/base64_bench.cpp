// The update chunks' base64 decoder against GLib's decoder on the same bytes
// in the same process and run, both in the pieces the update sends and on
// one large text. Reported: decoded MiB/s of each and the ratio.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "commands/base64.h"

namespace orvex {
namespace {

std::string encode(const std::string& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(bytes.size() / 3 * 4 + 4);
  for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
  }
  return out;
}

std::string random_bytes(std::size_t size) {
  std::mt19937_64 random(42);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

void decode(benchmark::State& state) {
  const std::size_t decoded_size = static_cast<std::size_t>(state.range(0)) / 3 * 3;
  const std::string encoded = encode(random_bytes(decoded_size));
  for (auto _ : state) {
    auto decoded = decode_base64_lenient(encoded);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * decoded_size));
}
BENCHMARK(decode)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);

// GLib's decoder on a piece that is not NUL-terminated (its streaming call),
// into a buffer of its own, as ours gives a string of its own.
std::size_t glib_decode(std::string_view piece) {
  std::string out(piece.size() / 4 * 3 + 3, '\0');
  gint state = 0;
  guint save = 0;
  const gsize size = g_base64_decode_step(piece.data(), piece.size(), reinterpret_cast<guchar*>(out.data()), &state,
                                          &save);
  out.resize(size);
  benchmark::DoNotOptimize(out);
  return size;
}

void glib(benchmark::State& state) {
  const std::size_t decoded_size = static_cast<std::size_t>(state.range(0)) / 3 * 3;
  const std::string encoded = encode(random_bytes(decoded_size));
  for (auto _ : state) benchmark::DoNotOptimize(glib_decode(encoded));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * decoded_size));
}
BENCHMARK(glib)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);

// Decodes `encoded` in pieces of `piece` characters, as the chunks arrive,
// with `decoder`; the best of 3 runs in decoded MiB/s, NaN when a piece did
// not decode to the size it must have.
template <typename Decoder>
double mib_per_s(const std::string& encoded, std::size_t decoded_size, std::size_t piece, Decoder decoder) {
  double best = std::nan("");
  for (int run = 0; run < 3; ++run) {
    std::size_t total = 0;
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < encoded.size(); at += piece) total += decoder(std::string_view(encoded).substr(at, piece));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (total != decoded_size) return std::nan("");
    best = std::isnan(best) ? decoded_size / seconds / (1 << 20) : std::max(best, decoded_size / seconds / (1 << 20));
  }
  return best;
}

std::size_t own_decode(std::string_view piece) {
  auto decoded = decode_base64_lenient(piece);
  benchmark::DoNotOptimize(decoded);
  return decoded ? decoded->size() : 0;
}

}  // namespace
}  // namespace orvex

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  constexpr std::size_t decoded_size = 192u << 20;
  const std::string encoded = orvex::encode(orvex::random_bytes(decoded_size));
  std::printf("\ndecoding %zu MiB in process, best of 3, ours against GLib's g_base64_decode_step on the same "
              "pieces (goal for ours: >= 2x and >= 1024 MiB/s):\n",
              decoded_size >> 20);
  // 64 KiB and 1 MiB of decoded bytes: the update's chunk sizes.
  for (std::size_t piece : {std::size_t(87384), std::size_t(1398104), encoded.size()}) {
    const double glib = orvex::mib_per_s(encoded, decoded_size, piece, orvex::glib_decode);
    const double own = orvex::mib_per_s(encoded, decoded_size, piece, orvex::own_decode);
    std::printf("  pieces of %9zu characters: ours %5.0f MiB/s, GLib %5.0f MiB/s, %.2fx GLib\n", piece, own, glib,
                own / glib);
  }
  return 0;
}
