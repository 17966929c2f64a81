// Image I/O benchmarks: 100x100 thumbnails of a 24 MP JPEG, a 12 MP PNG and a WebP, and
// JPEG q95 / PNG / WebP encoding of a 3840x2160 frame into memory. The big inputs are
// made at run time by bench/image_peers.sh (in TW_BENCH_DIR, default /tmp/tw-image-bench);
// the same script then times Pillow and vipsthumbnail on them, and the ratios are
// printed after Google Benchmark's own table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "image/image_io.h"

namespace {

namespace fs = std::filesystem;
using tessaweave::Image;
using tessaweave::ImageFormat;

fs::path bench_dir() {
  const char* dir = std::getenv("TW_BENCH_DIR");
  return dir && *dir ? fs::path(dir) : fs::path("/tmp/tw-image-bench");
}

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  pclose(pipe);
  return output;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

void thumbnail(benchmark::State& state, const char* file) {
  const fs::path path = bench_dir() / file;
  for (auto _ : state) benchmark::DoNotOptimize(tessaweave::thumbnail_rgba(path, 100, 100));
}

void encode(benchmark::State& state, ImageFormat format, std::optional<int> quality) {
  static const Image frame = Image::decode_file(bench_dir() / "frame_3840x2160.png");
  size_t bytes = 0;
  for (auto _ : state) bytes = frame.encode(format, {.quality = quality}).size();
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK_CAPTURE(thumbnail, jpeg_24mp, "photo_6000x4000.jpg")->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(thumbnail, png_12mp, "photo_4000x3000.png")->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(thumbnail, webp_6mp, "photo_3000x2000.webp")->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(encode, jpeg_q95, ImageFormat::JPEG, 95)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(encode, png, ImageFormat::PNG, std::nullopt)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(encode, webp, ImageFormat::WEBP, std::nullopt)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Collects our medians-of-repetitions (real time, ms) by benchmark name.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms, cpu_ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      const std::string name = r.benchmark_name();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      std::string base = name.substr(0, std::min(name.find("/process_time"), name.find("/real_time")));
      ms[base] = r.GetAdjustedRealTime();
      cpu_ms[base] = r.GetAdjustedCPUTime();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string script = TW_IMAGE_PEERS_SCRIPT;
  const fs::path dir = bench_dir();
  if (std::system(("sh " + quoted(script) + " make " + quoted(dir.string())).c_str()) != 0) {
    std::fprintf(stderr, "cannot make the benchmark inputs in %s\n", dir.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  // Peers in the same run.
  const fs::path cli = fs::path(argv[0]).parent_path() / "tessaweave-cli";
  const std::string peers = run("sh " + quoted(script) + " run " + quoted(dir.string()) + " " +
                                (fs::exists(cli) ? quoted(cli.string()) : std::string()));
  const std::map<std::string, std::string> ours_for = {
      {"thumb photo_6000x4000.jpg", "thumbnail/jpeg_24mp"}, {"thumb photo_4000x3000.png", "thumbnail/png_12mp"},
      {"thumb photo_3000x2000.webp", "thumbnail/webp_6mp"}, {"encode JPEG q95", "encode/jpeg_q95"},
      {"encode PNG", "encode/png"},                         {"encode WEBP", "encode/webp"}};
  struct PeerRow {
    std::string op, peer;
    double ms, cpu;
  };
  std::vector<PeerRow> rows;
  std::map<std::string, double> cli_ms;  // our whole-process figure per operation
  std::istringstream lines(peers);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    if (f.size() != 4) continue;
    PeerRow row{f[0], f[1], std::atof(f[2].c_str()), std::atof(f[3].c_str())};
    if (row.peer.rfind("tessaweave-cli", 0) == 0) cli_ms[row.op] = row.ms;
    else rows.push_back(row);
  }
  // In-process peers against our in-process figures (wall and CPU); whole-process peers
  // (wall only) against our CLI.
  std::printf("\n%-27s %-45s %8s %8s %6s %8s %8s %6s\n", "operation", "peer", "peer ms", "ours ms", "ratio",
              "peer cpu", "ours cpu", "ratio");
  for (const auto& row : rows) {
    const bool whole = row.peer.find("whole process") != std::string::npos;
    double ours = 0, ours_cpu = 0;
    if (whole) {
      ours = cli_ms.count(row.op) ? cli_ms[row.op] : 0;
    } else if (const auto it = ours_for.find(row.op); it != ours_for.end() && collector.ms.count(it->second)) {
      ours = collector.ms[it->second];
      ours_cpu = collector.cpu_ms[it->second];
    }
    if (whole) {
      std::printf("%-27s %-45s %8.1f %8.1f %6.2f   (ours: tessaweave-cli, whole process)\n", row.op.c_str(),
                  row.peer.c_str(), row.ms, ours, row.ms > 0 ? ours / row.ms : 0.0);
    } else {
      std::printf("%-27s %-45s %8.1f %8.1f %6.2f %8.1f %8.1f %6.2f\n", row.op.c_str(), row.peer.c_str(), row.ms, ours,
                  row.ms > 0 ? ours / row.ms : 0.0, row.cpu, ours_cpu, row.cpu > 0 ? ours_cpu / row.cpu : 0.0);
    }
  }
  return 0;
}
