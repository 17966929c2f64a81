// The pipeline's own costs for a 12-megapixel JPEG around a loopback edit service that
// answers at once:
//   BM_ArrivalToRequest - from the intake being handed the new file to the edit request
//                         having arrived at the service (the fixed 1.5 s wait left out):
//                         preview decode and thumbnail, metadata, job start, upload.
//   BM_EditJob          - the job's own time: request, download of a 12 MP JPEG result,
//                         full decode, thumbnail, JPEG q95 encode and the write in place.
//                         Its CPU column is the job's thread alone (target: 300 ms); the
//                         service's thread is left out.
// After the table: the peak memory of one edit job on a 24 MP JPEG (target: three times
// the picture's RGBA size), run in a child process of its own so that nothing else this
// program allocated counts: the child's peak resident size after the job minus its size
// just before it.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include "pipeline/edit_job.h"
#include "pipeline/edit_job_registry.h"
#include "pipeline/image_intake.h"

namespace tw = tessaweave;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Records nothing: the pipeline's reports cost what a posting window costs at most.
class NullView final : public tw::PipelineView {
 public:
  void report_log(const std::string&, const std::string&) override {}
  void count_new_file() override {}
  void report_progress(double) override {}
  void show_preview(const tw::RgbaImage&, const std::string&) override {}
  void show_preview_error() override {}
  void show_processing() override {}
  void show_failure(tw::JobFailure) override { failed = true; }
  void show_result(const tw::RgbaImage&) override { done = true; }
  std::atomic<bool> failed{false};
  std::atomic<bool> done{false};
};

// Seeded noise over a gradient: compresses like a photo, not like a flat fill.
void make_photo(const fs::path& path, int width, int height) {
  const std::string script = fmt::format(
      "/usr/bin/python3 -c \"import numpy as np; from PIL import Image; "
      "r=np.random.default_rng(7); y,x=np.mgrid[0:{1},0:{0}]; "
      "a=np.stack([(x*255//{2}),(y*255//{3}),((x+y)*255//{4})],-1)+r.integers(-40,40,({1},{0},3)); "
      "Image.fromarray(np.clip(a,0,255).astype('uint8')).save('{5}',quality=90)\"",
      width, height, width - 1, height - 1, width + height - 2, path.string());
  if (std::system(script.c_str()) != 0) throw std::runtime_error("cannot make the test JPEG");
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr int kLargeWidth = 6000, kLargeHeight = 4000;

struct Workbench {
  fs::path dir;
  fs::path source;  // the 12 MP JPEG, never changed
  fs::path large;   // the 24 MP JPEG, never changed
  std::string source_bytes;
  std::string large_bytes;
  std::string result_path = "/result.jpg";  // which of the two the service answers with
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  Clock::time_point request_arrived{};
  bool answer_success = false;

  Workbench() {
    dir = fs::temp_directory_path() / fmt::format("tw-pipeline-bench-{}", ::getpid());
    fs::create_directories(dir);
    source = dir / "source.jpg";
    large = dir / "large.jpg";
    make_photo(source, 4000, 3000);
    make_photo(large, kLargeWidth, kLargeHeight);
    source_bytes = contents(source);
    large_bytes = contents(large);

    server.Post("/api/v1/image-editor.php", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      request_arrived = Clock::now();
      if (answer_success) {
        res.set_content(
            fmt::format(R"({{"success":true,"data":{{"image_url":"http://127.0.0.1:{}{}","balance_after":9.9}}}})",
                        port, result_path),
            "application/json");
      } else {
        res.set_content(R"({"success":false})", "application/json");
      }
    });
    server.Get("/result.jpg", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(source_bytes, "image/jpeg");
    });
    server.Get("/large.jpg",
               [this](const httplib::Request&, httplib::Response& res) { res.set_content(large_bytes, "image/jpeg"); });
    server.set_payload_max_length(256u << 20);
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Workbench() {
    server.stop();
    thread.join();
    fs::remove_all(dir);
  }
  std::string endpoint() const { return fmt::format("http://127.0.0.1:{}/api/v1/image-editor.php", port); }
};

Workbench& bench() {
  static Workbench w;
  return w;
}

void BM_ArrivalToRequest(benchmark::State& state) {
  auto& w = bench();
  w.answer_success = false;
  NullView view;
  std::ostringstream out;
  tw::EditJobSettings settings;
  settings.endpoint_url = w.endpoint();
  settings.access_code = [] { return std::string(64, 'b'); };
  settings.out = &out;
  tw::EditJobRegistry jobs(view, settings);
  tw::IntakeOptions options;
  options.first_wait = options.preview_wait = std::chrono::milliseconds(0);
  options.out = &out;
  tw::ImageIntake intake(view, jobs, options);
  const fs::path photo = w.dir / "photo.jpg";
  for (auto _ : state) {
    fs::copy_file(w.source, photo, fs::copy_options::overwrite_existing);
    {
      std::lock_guard lock(w.mutex);
      w.request_arrived = {};
    }
    const auto start = Clock::now();
    intake.log_file_created(photo.string());
    jobs.wait_idle(std::chrono::seconds(60));
    std::lock_guard lock(w.mutex);
    if (w.request_arrived == Clock::time_point{}) {
      state.SkipWithError("no request arrived");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(w.request_arrived - start).count());
  }
}
BENCHMARK(BM_ArrivalToRequest)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(5);

void BM_EditJob(benchmark::State& state) {
  auto& w = bench();
  {
    std::lock_guard lock(w.mutex);
    w.answer_success = true;
    w.result_path = "/result.jpg";
  }
  NullView view;
  std::ostringstream out;
  tw::EditJobSettings settings;
  settings.endpoint_url = w.endpoint();
  settings.access_code = [] { return std::string(64, 'b'); };
  settings.out = &out;
  auto gate = std::make_shared<tw::ViewGate>(&view, &out);
  const fs::path photo = w.dir / "photo.jpg";
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(w.source, photo, fs::copy_options::overwrite_existing);
    view.done = false;
    state.ResumeTiming();
    tw::EditJob(gate, settings, photo, "Blur the background").process();
    if (!view.done) {
      state.SkipWithError(("the job failed: " + out.str()).c_str());
      break;
    }
  }
}
BENCHMARK(BM_EditJob)->Unit(benchmark::kMillisecond)->MinTime(5);

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// In the child: one edit job on `photo` against `endpoint`; prints the resident peak
// before and after it (KiB).
int run_peak_child(const std::string& endpoint, const fs::path& photo) {
  NullView view;
  std::ostringstream out;
  tw::EditJobSettings settings;
  settings.endpoint_url = endpoint;
  settings.access_code = [] { return std::string(64, 'b'); };
  settings.out = &out;
  auto gate = std::make_shared<tw::ViewGate>(&view, &out);
  tw::EditJob job(gate, settings, photo, "Blur the background");
  const long before = peak_kib();
  job.process();
  const long after = peak_kib();
  if (!view.done) {
    std::fprintf(stderr, "the job failed: %s\n", out.str().c_str());
    return 1;
  }
  std::printf("%ld %ld\n", before, after);
  return 0;
}

void report_peak_memory(const char* self) {
  auto& w = bench();
  {
    std::lock_guard lock(w.mutex);
    w.answer_success = true;
    w.result_path = "/large.jpg";
  }
  const fs::path photo = w.dir / "large_photo.jpg";
  std::vector<long> growth;
  for (int run = 0; run < 3; ++run) {
    fs::copy_file(w.large, photo, fs::copy_options::overwrite_existing);
    const std::string command = fmt::format("'{}' --edit-job-peak '{}' '{}'", self, w.endpoint(), photo.string());
    FILE* pipe = popen(command.c_str(), "r");
    long before = 0, after = 0;
    const bool read = pipe && std::fscanf(pipe, "%ld %ld", &before, &after) == 2;
    if (pipe) pclose(pipe);
    if (!read) {
      std::printf("\nedit job, 24 MP JPEG: the child process failed\n");
      return;
    }
    growth.push_back(after - before);
  }
  std::sort(growth.begin(), growth.end());
  const double rgba_mib = 4.0 * kLargeWidth * kLargeHeight / (1024.0 * 1024.0);
  const double grown_mib = static_cast<double>(growth[growth.size() / 2]) / 1024.0;
  std::printf(
      "\nedit job, 24 MP JPEG (%dx%d): peak memory %.1f MiB above the job's start (median of %zu), "
      "%.2fx the RGBA size of %.1f MiB (target: 3x)\n",
      kLargeWidth, kLargeHeight, grown_mib, growth.size(), grown_mib / rgba_mib, rgba_mib);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--edit-job-peak") return run_peak_child(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report_peak_memory(argv[0]);
  return 0;
}
