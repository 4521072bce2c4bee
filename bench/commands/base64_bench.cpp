// The update chunks' base64 decoder against the system's `base64 -d` on the
// same data, in the same run. Reported: decoded MiB/s of each and the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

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

// The same measure for `base64 -d`, by a run over one large file.
double system_base64_mib_per_s(const std::string& encoded, std::size_t decoded_size) {
  char path[] = "/tmp/orvex-base64-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  close(fd);
  std::ofstream(path, std::ios::binary) << encoded;
  const std::string command = std::string("base64 -d < ") + path + " > /dev/null";
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    const auto started = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) break;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    best = std::max(best, decoded_size / seconds / (1 << 20));
  }
  unlink(path);
  return best;
}

// Decodes `encoded` in pieces of `piece` characters, as the chunks arrive.
double own_decoder_mib_per_s(const std::string& encoded, std::size_t decoded_size, std::size_t piece) {
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < encoded.size(); at += piece) {
      auto decoded = decode_base64_lenient(std::string_view(encoded).substr(at, piece));
      benchmark::DoNotOptimize(decoded);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    best = std::max(best, decoded_size / seconds / (1 << 20));
  }
  return best;
}

}  // namespace
}  // namespace orvex

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  constexpr std::size_t decoded_size = 192u << 20;
  const std::string encoded = orvex::encode(orvex::random_bytes(decoded_size));
  const double system = orvex::system_base64_mib_per_s(encoded, decoded_size);
  std::printf("\ndecoding %zu MiB, best of 3; base64 -d: %.0f MiB/s (goal for ours: >= 2x and >= 1024 MiB/s)\n",
              decoded_size >> 20, system);
  // 64 KiB and 1 MiB of decoded bytes: the update's chunk sizes.
  for (std::size_t piece : {std::size_t(87384), std::size_t(1398104), encoded.size()}) {
    const double own = orvex::own_decoder_mib_per_s(encoded, decoded_size, piece);
    std::printf("  ours in pieces of %8zu characters: %5.0f MiB/s, %.2fx base64 -d\n", piece, own,
                system > 0 ? own / system : 0);
  }
  return 0;
}
