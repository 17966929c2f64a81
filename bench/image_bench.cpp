// Image I/O benchmarks: 100x100 thumbnails of a 24 MP JPEG, a 12 MP PNG and a WebP, and
// JPEG q95 / PNG / WebP encoding of a 3840x2160 frame into memory, beside libjpeg-turbo's
// own 1/8-scale decode of the 24 MP JPEG (the floor for its thumbnail; a closing line sets
// our thumbnail beside Pillow's and the floor). The big inputs
// are made at run time by bench/image_peers.sh (in TW_BENCH_DIR, default
// /tmp/tw-image-bench); the same script then times Pillow, convert and vipsthumbnail on
// them and the start-up of tessaweave-cli, and the ratios are printed after Google
// Benchmark's own table.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "image/image_io.h"

namespace {

namespace fs = std::filesystem;
using tessaweave::Image;
using tessaweave::ImageFormat;

// Times thumbnails and encodes in process, then compares them with other programs run by a shell
// script. main has the script make the input files first, since the benchmarks read them from the
// folder chosen here. A custom reporter keeps each benchmark's times by name while the usual table
// prints. After that main runs the script again, parses its tab-separated lines and joins them to
// the kept times through a table of names. An unset or empty environment variable selects the
// default folder.
fs::path bench_dir() {
  const char* dir = std::getenv("TW_BENCH_DIR");
  return dir && *dir ? fs::path(dir) : fs::path("/tmp/tw-image-bench");
}

// Collects the command's whole standard output. A pipe that cannot be opened gives an empty
// string, which main then parses as no peer rows.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// Single quotes make the shell take spaces and $ literally. The text must hold no single quote
// itself.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

void thumbnail(benchmark::State& state, const char* file) {
  const fs::path path = bench_dir() / file;
  for (auto _ : state) benchmark::DoNotOptimize(tessaweave::thumbnail_rgba(path, 100, 100));
}

// The floor: read the file and decode it with TurboJPEG at 1/8, nothing else.
void jpeg_eighth(benchmark::State& state) {
  const fs::path path = bench_dir() / "photo_6000x4000.jpg";
  tjhandle handle = tjInitDecompress();
  // Kept outside the loop with the decoder handle, so from the second iteration on the resize
  // allocates nothing.
  std::vector<unsigned char> pixels;
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes(fs::file_size(path));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    int w = 0, h = 0, sub = 0, cs = 0;
    tjDecompressHeader3(handle, bytes.data(), bytes.size(), &w, &h, &sub, &cs);
    const tjscalingfactor eighth{1, 8};
    // TJSCALED rounds up. A 6000 x 4000 picture becomes 750 x 500, so the RGB buffer needs 750 *
    // 500 * 3 = 1,125,000 bytes.
    const int sw = TJSCALED(w, eighth), sh = TJSCALED(h, eighth);
    pixels.resize(static_cast<size_t>(sw) * sh * 3);
    // TurboJPEG picks its scale from the width and height passed, here the 1/8 size. Pitch 0 means
    // rows without padding, which the buffer size relies on.
    tjDecompress2(handle, bytes.data(), bytes.size(), pixels.data(), sw, 0, sh, TJPF_RGB, 0);
    benchmark::DoNotOptimize(pixels.data());
  }
  tjDestroy(handle);
}

void encode(benchmark::State& state, ImageFormat format, std::optional<int> quality) {
  // Decoded once, by whichever encode benchmark runs first, and shared by the others; decoding
  // stays outside the timed loop.
  static const Image frame = Image::decode_file(bench_dir() / "frame_3840x2160.png");
  size_t bytes = 0;
  for (auto _ : state) bytes = frame.encode(format, {.quality = quality}).size();
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The capture name yields "thumbnail/jpeg_24mp", which main looks up, so renaming it here means
// renaming it there. Process CPU time also counts work done on other threads.
BENCHMARK_CAPTURE(thumbnail, jpeg_24mp, "photo_6000x4000.jpg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(jpeg_eighth)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(thumbnail, png_12mp, "photo_4000x3000.png")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(thumbnail, webp_6mp, "photo_3000x2000.webp")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(encode, jpeg_q95, ImageFormat::JPEG, 95)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(encode, png, ImageFormat::PNG, std::nullopt)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(encode, webp, ImageFormat::WEBP, std::nullopt)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Collects our medians-of-repetitions (real and CPU time, ms) by benchmark name.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms, cpu_ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    // The base class still prints the normal table; this override only adds the bookkeeping.
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      const std::string name = r.benchmark_name();
      // Under repetitions single runs are stored too, but the median is reported after them and
      // overwrites their value. Mean and deviation are skipped.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      // Cuts the suffixes the timing options add: "encode/png/process_time/real_time" becomes
      // "encode/png". If neither is found, both searches give npos and the name stays whole.
      std::string base = name.substr(0, std::min(name.find("/process_time"), name.find("/real_time")));
      ms[base] = r.GetAdjustedRealTime();
      cpu_ms[base] = r.GetAdjustedCPUTime();
    }
  }
};

// Returns 0 for a peer time of 0, which is also what atof gives for unreadable text, so the table
// shows no infinity. 30 ms against 120 ms gives 0.25.
double ratio(double ours, double peer) { return peer > 0 ? ours / peer : 0.0; }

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
  // The programs land in the build folder, one above the benchmarks.
  fs::path cli = fs::path(argv[0]).parent_path() / "tessaweave-cli";
  if (!fs::exists(cli)) cli = fs::path(argv[0]).parent_path().parent_path() / "tessaweave-cli";
  const std::string peers = run("sh " + quoted(script) + " run " + quoted(dir.string()) + " " +
                                (fs::exists(cli) ? quoted(cli.string()) : std::string()));
  const std::map<std::string, std::string> ours_for = {{"thumb photo_6000x4000.jpg", "thumbnail/jpeg_24mp"},
                                                       {"thumb photo_4000x3000.png", "thumbnail/png_12mp"},
                                                       {"thumb photo_3000x2000.webp", "thumbnail/webp_6mp"},
                                                       {"encode JPEG q95", "encode/jpeg_q95"},
                                                       {"encode PNG", "encode/png"},
                                                       {"encode WEBP", "encode/webp"}};
  struct PeerRow {
    std::string op, peer;
    double ms, cpu;
  };
  std::vector<PeerRow> rows;
  std::map<std::string, PeerRow> cli_rows;  // our whole-process figures per operation
  std::istringstream lines(peers);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    if (f.size() == 5 && f[0] == "startup") {
      std::printf("\nstart-up: %s: %.1f ms wall, %.1f ms CPU, %.1f MiB peak (targets: 30 ms CPU, 25 MiB)\n",
                  f[1].c_str(), std::atof(f[2].c_str()), std::atof(f[3].c_str()), std::atof(f[4].c_str()));
      continue;
    }
    if (f.size() != 4) continue;
    PeerRow row{f[0], f[1], std::atof(f[2].c_str()), std::atof(f[3].c_str())};
    if (row.peer.rfind("tessaweave-cli", 0) == 0)
      cli_rows[row.op] = row;
    else
      rows.push_back(row);
  }
  // In-process peers against our in-process figures; whole-process peers against our CLI.
  std::printf("\n%-27s %-58s %8s %8s %6s %8s %8s %6s\n", "operation", "peer", "peer ms", "ours ms", "ratio", "peer cpu",
              "ours cpu", "ratio");
  for (const auto& row : rows) {
    double ours = 0, ours_cpu = 0;
    if (row.peer.find("whole process") != std::string::npos) {
      if (const auto it = cli_rows.find(row.op); it != cli_rows.end()) ours = it->second.ms, ours_cpu = it->second.cpu;
    } else if (const auto it = ours_for.find(row.op); it != ours_for.end() && collector.ms.count(it->second)) {
      ours = collector.ms[it->second];
      ours_cpu = collector.cpu_ms[it->second];
    }
    std::printf("%-27s %-58s %8.1f %8.1f %6.2f %8.1f %8.1f %6.2f\n", row.op.c_str(), row.peer.c_str(), row.ms, ours,
                ratio(ours, row.ms), row.cpu, ours_cpu, ratio(ours_cpu, row.cpu));
  }
  if (collector.ms.count("jpeg_eighth")) {
    const char* op = "thumb photo_6000x4000.jpg";
    std::printf("%-27s %-58s %8.1f %8.1f %6.2f %8.1f %8.1f %6.2f\n", op, "libjpeg-turbo 1/8 decode (floor, in process)",
                collector.ms["jpeg_eighth"], collector.ms["thumbnail/jpeg_24mp"],
                ratio(collector.ms["thumbnail/jpeg_24mp"], collector.ms["jpeg_eighth"]),
                collector.cpu_ms["jpeg_eighth"], collector.cpu_ms["thumbnail/jpeg_24mp"],
                ratio(collector.cpu_ms["thumbnail/jpeg_24mp"], collector.cpu_ms["jpeg_eighth"]));
  }
  // The 24 MP thumbnail against its two yardsticks, in one line: what remains above the
  // floor is our resample and conversion (a few milliseconds at most).
  for (const auto& row : rows) {
    if (row.op != "thumb photo_6000x4000.jpg" || row.peer.find("Pillow") == std::string::npos) continue;
    const double ours = collector.ms["thumbnail/jpeg_24mp"], floor = collector.ms["jpeg_eighth"];
    std::printf(
        "\n24 MP JPEG thumbnail: ours %.1f ms = %.2fx Pillow's %.1f ms (CPU %.2fx); 1/8 decode floor %.1f ms "
        "(%.2fx Pillow's); ours above the floor %.1f ms\n",
        ours, ratio(ours, row.ms), row.ms, ratio(collector.cpu_ms["thumbnail/jpeg_24mp"], row.cpu), floor,
        ratio(floor, row.ms), ours - floor);
  }
  return 0;
}
