// The metadata readers on a JPEG carrying XMP, EXIF and IPTC, per file, beside their
// peers measured in the same run:
//   - libexiv2 in process: open, readMetadata, the Exif/IPTC/XMP fields the readers need;
//   - `exiv2 -pa` over 200 copies of the file in one call (start-up shared by 200 files);
//   - `exiftool -fast` over 200 copies in one call, and `exiftool -stay_open` answering one
//     request per file from a process started once (its start-up not counted at all).
// Times of the batch peers are reported per file (manual time = call time / 200).
//
//   metadata_bench [--benchmark_...] ; the fixture is found through TW_METADATA_FIXTURE.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>

#include "metadata/exiv2_exif.h"
#include "metadata/image_metadata.h"
#include "metadata/metadata_reader.h"
#include "log/logger.h"

namespace fs = std::filesystem;
using namespace tessaweave;

namespace {

constexpr int kBatchFiles = 200;
const char* const kExiftoolTags[] = {"-fast",
                                     "-s",
                                     "-G1",
                                     "-XMP-dc:Title",
                                     "-XMP-dc:Description",
                                     "-XMP-exif:UserComment",
                                     "-IFD0:all",
                                     "-ExifIFD:all",
                                     "-IPTC:Caption-Abstract"};

fs::path fixture() {
  if (const char* env = std::getenv("TW_METADATA_FIXTURE")) return env;
  return fs::path(TW_METADATA_FIXTURES) / "bench_xmp_exif_iptc.jpg";
}

// 200 copies of the fixture in a folder of their own, made once.
const std::vector<std::string>& batch() {
  static const std::vector<std::string> files = [] {
    const fs::path dir = fs::temp_directory_path() / ("tw-metadata-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<std::string> out;
    for (int i = 0; i < kBatchFiles; ++i) {
      const fs::path p = dir / (std::to_string(i) + ".jpg");
      fs::copy_file(fixture(), p, fs::copy_options::overwrite_existing);
      out.push_back(p.string());
    }
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("tw-metadata-bench-" + std::to_string(getpid()))); });
    return out;
  }();
  return files;
}

std::ostream& null_stream() {
  static std::ostream null(nullptr);
  return null;
}

void BM_TitleReader(benchmark::State& state) {
  const fs::path p = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(extract_image_title(p, null_stream()));
}
BENCHMARK(BM_TitleReader);

void BM_SecretReader(benchmark::State& state) {
  const fs::path p = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(extract_user_comment(p, null_stream()));
}
BENCHMARK(BM_SecretReader);

// What the intake does for each new image: the secret comment, then the title.
void BM_BothReaders(benchmark::State& state) {
  const fs::path p = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(extract_user_comment(p, null_stream()));
    benchmark::DoNotOptimize(extract_image_title(p, null_stream()));
  }
}
BENCHMARK(BM_BothReaders);

void BM_KeywordReader(benchmark::State& state) {
  const fs::path p = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(read_exif_keywords(p));
}
BENCHMARK(BM_KeywordReader);

// Everything the readers can look at: container scan, the whole EXIF map and the IPTC
// datasets, like for like with the peers below.
void BM_FullRead(benchmark::State& state) {
  const fs::path p = fixture();
  for (auto _ : state) {
    ImageMetadata md = read_image_metadata(p);
    benchmark::DoNotOptimize(decode_exif_map(*md.exif, p.string()));
    benchmark::DoNotOptimize(parse_iptc(*md.iptc));
  }
}
BENCHMARK(BM_FullRead);

void BM_Peer_Libexiv2(benchmark::State& state) {
  const std::string p = fixture().string();
  for (auto _ : state) {
    auto image = Exiv2::ImageFactory::open(p);
    image->readMetadata();
    std::size_t got = 0;
    for (const auto& d : image->exifData())
      if (d.groupName() == "Image" || d.groupName() == "Photo") got += d.toString().size();
    const Exiv2::IptcData& iptc = image->iptcData();
    auto caption = iptc.findKey(Exiv2::IptcKey("Iptc.Application2.Caption"));
    if (caption != iptc.end()) got += caption->toString().size();
    const Exiv2::Image& const_image = *image;
    got += const_image.xmpPacket().size();
    got += image->comment().size();
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_Peer_Libexiv2);

// Runs a program with its output thrown away; the wall time of the whole call, and the
// CPU time the program used in cpu_seconds (the load on a shared machine inflates wall
// time, not CPU time).
double run_seconds(const std::vector<std::string>& argv, double* cpu_seconds) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  *cpu_seconds =
      usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) throw std::runtime_error(argv[0] + " could not run");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void batch_peer(benchmark::State& state, std::vector<std::string> argv) {
  for (const auto& f : batch()) argv.push_back(f);
  double cpu_total = 0;
  try {
    for (auto _ : state) {
      double cpu = 0;
      state.SetIterationTime(run_seconds(argv, &cpu) / kBatchFiles);
      cpu_total += cpu;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.counters["child_cpu_us_per_file"] =
      benchmark::Counter(cpu_total * 1e6 / kBatchFiles / static_cast<double>(state.iterations()));
  state.SetLabel("per file, 200 files in one call");
}

void BM_Peer_Exiv2_pa_200(benchmark::State& state) { batch_peer(state, {"exiv2", "-pa"}); }
BENCHMARK(BM_Peer_Exiv2_pa_200)->UseManualTime()->Iterations(15)->Unit(benchmark::kMicrosecond);

void BM_Peer_Exiftool_200(benchmark::State& state) {
  std::vector<std::string> argv{"exiftool"};
  for (const char* t : kExiftoolTags) argv.push_back(t);
  batch_peer(state, argv);
}
BENCHMARK(BM_Peer_Exiftool_200)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

// One exiftool process for the whole benchmark, one request per file.
class StayOpenExiftool {
 public:
  StayOpenExiftool() {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      close(to_child[1]);
      close(from_child[0]);
      execlp("exiftool", "exiftool", "-stay_open", "True", "-@", "-", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~StayOpenExiftool() {
    const std::string bye = "-stay_open\nFalse\n";
    if (write(in_, bye.data(), bye.size()) < 0) {
    }
    close(in_);
    close(out_);
    waitpid(pid_, nullptr, 0);
  }
  // CPU seconds the exiftool process has used so far.
  double cpu_seconds() const {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
    if (!f) return 0;
    char buffer[1024] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    std::string stat(buffer, n);
    const std::size_t close = stat.rfind(')');  // fields after the command name
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < stat.size()) {
      const std::size_t end = stat.find(' ', at);
      fields.push_back(stat.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    if (fields.size() < 13) return 0;
    return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  std::size_t ask(const std::string& file) {
    std::string request;
    for (const char* t : kExiftoolTags) request += std::string(t) + "\n";
    request += file + "\n-execute\n";
    if (write(in_, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
      throw std::runtime_error("exiftool did not take the request");
    std::string reply;
    char buffer[65536];
    while (reply.size() < 8 || reply.compare(reply.size() - 8, 8, "{ready}\n") != 0) {
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("exiftool ended");
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    return reply.size();
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

void BM_Peer_Exiftool_StayOpen(benchmark::State& state) {
  try {
    StayOpenExiftool exiftool;
    const std::string p = fixture().string();
    exiftool.ask(p);  // warm-up: Perl has loaded its modules after the first request
    const double cpu_before = exiftool.cpu_seconds();
    for (auto _ : state) benchmark::DoNotOptimize(exiftool.ask(p));
    state.counters["child_cpu_us_per_file"] =
        benchmark::Counter((exiftool.cpu_seconds() - cpu_before) * 1e6 / static_cast<double>(state.iterations()));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.SetLabel("per request, process started once");
}
BENCHMARK(BM_Peer_Exiftool_StayOpen)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  logger().remove_all_sinks();
  route_exiv2_log();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
