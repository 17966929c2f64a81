// What keeping the original adds to a write-back: BM_WriteBack rewrites a file in place
// the way the edit job does, without (keep 0) and with (keep 1) the original copied,
// flushed and journalled first. The difference of the two rows is the cost per image;
// the bytes added on disk are the file's own size plus its record (printed once).
//   file 0 - a 12-megapixel JPEG at quality 95 (ImageMagick, noise over a gradient)
//   file 1 - a 40 MB file
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include "keeping/overwrite_in_place.h"
#include "keeping/originals_store.h"

namespace tw = tessaweave;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  return {text.begin(), text.end()};
}

struct Files {
  fs::path dir;
  std::vector<std::vector<std::uint8_t>> contents;  // what the file holds before
  std::vector<std::vector<std::uint8_t>> results;   // what is written over it

  Files() {
    dir = fs::temp_directory_path() / fmt::format("tw-originals-bench-{}", ::getpid());
    fs::create_directories(dir);
    const fs::path jpeg = dir / "source.jpg";
    const std::string command = fmt::format(
        "convert -seed 7 -size 4000x3000 gradient:navy-gold -attenuate 0.4 +noise Gaussian -quality 95 '{}'",
        jpeg.string());
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the 12 MP JPEG");
    contents.push_back(read_bytes(jpeg));
    std::mt19937 random(7);
    std::vector<std::uint8_t> big(40u << 20);
    for (auto& b : big) b = static_cast<std::uint8_t>(random());
    contents.push_back(std::move(big));
    // Results of the same size with other bytes.
    for (const auto& c : contents) {
      std::vector<std::uint8_t> r(c.rbegin(), c.rend());
      results.push_back(std::move(r));
    }
  }
  ~Files() { fs::remove_all(dir); }
};

Files& files() {
  static Files f;
  return f;
}

void BM_WriteBack(benchmark::State& state) {
  auto& f = files();
  const auto which = static_cast<std::size_t>(state.range(0));
  const bool keep = state.range(1) != 0;
  const fs::path target = f.dir / (which == 0 ? "photo.jpg" : "big.psd");
  const tw::OriginalsStore store(f.dir / "originals");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(f.dir / "originals");
    {
      std::ofstream out(target, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(f.contents[which].data()),
                static_cast<std::streamsize>(f.contents[which].size()));
    }
    state.ResumeTiming();
    tw::overwrite_in_place(target, f.results[which], std::nullopt, keep ? &store : nullptr);
  }
  if (keep) {
    std::uintmax_t added = 0;
    for (const auto& e : fs::recursive_directory_iterator(f.dir / "originals")) {
      if (e.is_regular_file()) added += e.file_size();
    }
    state.counters["file_bytes"] = static_cast<double>(f.contents[which].size());
    state.counters["kept_bytes"] = static_cast<double>(added);
  }
}
BENCHMARK(BM_WriteBack)
    ->ArgNames({"file", "keep"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
