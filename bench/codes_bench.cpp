// Throughput of the integrity codes: CRC-16 and the file fingerprint over
// 64 MiB in memory, and over a 1 GiB file that sits in the page cache. The
// file is created in a fresh temporary directory when the first file
// benchmark runs, read once to warm the cache, and removed at the end.
//
// Run: zubrinox-bench-codes [--benchmark_filter=Memory|File]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "codes/crc16.h"
#include "codes/fingerprint.h"
#include "transfer/file_fingerprint.h"
#include "util/file.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kMemoryBytes = 64 * kMiB;
constexpr size_t kFileBytes = 1024 * kMiB;
constexpr size_t kReadBlock = kMiB;

std::vector<uint8_t> PseudoRandomBytes(size_t length, uint32_t seed) {
  std::vector<uint8_t> bytes(length);
  std::mt19937 random(seed);
  for (size_t i = 0; i + 4 <= length; i += 4) {
    uint32_t word = static_cast<uint32_t>(random());
    for (size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
  }
  return bytes;
}

// The 1 GiB file of the file benchmarks; made on first use, removed with the
// object.
class BigFile {
 public:
  BigFile() = default;
  BigFile(const BigFile&) = delete;
  BigFile& operator=(const BigFile&) = delete;
  ~BigFile() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // Returns the file's path, or an empty text when it could not be made.
  const std::string& Path() {
    if (path_.empty() && !failed_) failed_ = Create() != 0;
    return path_;
  }

 private:
  int Create() {
    std::error_code error;
    fs::path dir = fs::temp_directory_path(error);
    if (error) return -1;
    dir_ = dir / ("zubrinox-bench-" + std::to_string(std::random_device()()));
    if (!fs::create_directory(dir_, error) || error) return -1;
    std::string path = (dir_ / "Bench.DTA").string();
    util::File file;
    if (file.Create(path) != 0) return -1;
    std::vector<uint8_t> block = PseudoRandomBytes(kReadBlock, 1);
    for (size_t written = 0; written < kFileBytes; written += block.size()) {
      block[written / kReadBlock % block.size()] ^= 0x5A;  // no two blocks alike
      if (file.Write(block.data(), block.size()) != 0) return -1;
    }
    if (file.Close() != 0) return -1;
    // One full read brings the file into the page cache.
    if (file.OpenRead(path) != 0) return -1;
    for (;;) {
      int64_t count = file.Read(block.data(), block.size());
      if (count < 0) return -1;
      if (count == 0) break;
    }
    path_ = path;
    return 0;
  }

  fs::path dir_;
  std::string path_;
  bool failed_ = false;
};

void Crc16Memory(benchmark::State& state) {
  std::vector<uint8_t> bytes = PseudoRandomBytes(kMemoryBytes, 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(codes::Crc16(bytes.data(), bytes.size(), 0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void FingerprintMemory(benchmark::State& state) {
  std::vector<uint8_t> bytes = PseudoRandomBytes(kMemoryBytes, 3);
  std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(codes::FingerprintOf("Bench.DTA", content));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// CRC-16 of the file read through the file layer in 1 MiB blocks.
void Crc16File(benchmark::State& state, BigFile* bigFile) {
  const std::string& path = bigFile->Path();
  if (path.empty()) {
    state.SkipWithError("cannot create the 1 GiB file");
    return;
  }
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kReadBlock);
  for (auto _ : state) {
    util::File file;
    if (file.OpenRead(path) != 0) {
      state.SkipWithError("cannot open the file");
      return;
    }
    uint16_t crc = 0;
    int64_t count;
    while ((count = file.Read(buffer.get(), kReadBlock)) > 0) {
      crc = codes::Crc16(buffer.get(), static_cast<size_t>(count), crc);
    }
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void FingerprintFile(benchmark::State& state, BigFile* bigFile) {
  const std::string& path = bigFile->Path();
  if (path.empty()) {
    state.SkipWithError("cannot create the 1 GiB file");
    return;
  }
  std::string fingerprint;
  for (auto _ : state) {
    if (transfer::FileFingerprint(path, &fingerprint) != 0) {
      state.SkipWithError("cannot fingerprint the file");
      return;
    }
    benchmark::DoNotOptimize(fingerprint);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

}  // namespace

int main(int argc, char** argv) {
  BigFile bigFile;
  benchmark::RegisterBenchmark("Crc16/Memory64MiB", Crc16Memory)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Fingerprint/Memory64MiB", FingerprintMemory)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Crc16/File1GiB", Crc16File, &bigFile)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(3.0);
  benchmark::RegisterBenchmark("Fingerprint/File1GiB", FingerprintFile, &bigFile)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(3.0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
