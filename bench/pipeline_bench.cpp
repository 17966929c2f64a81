// The pipeline's own costs for a 12-megapixel JPEG around a loopback edit service that
// answers at once:
//   BM_ArrivalToRequest - from the intake being handed the new file to the edit request
//                         having arrived at the service (the fixed 1.5 s wait left out):
//                         preview decode and thumbnail, metadata, job start, upload.
//   BM_EditJob          - the job's own time: request, download of a 12 MP JPEG result,
//                         full decode, thumbnail, JPEG q95 encode and the write in place.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include "pipeline/edit_job.h"
#include "pipeline/image_intake.h"

namespace tw = tessaweave;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Records nothing: the pipeline's reports cost what a posting window costs at most.
class NullView final : public tw::PipelineView {
 public:
  void log_message(const std::string&, const std::string&) override {}
  void count_new_file() override {}
  void update_progress(double) override {}
  void show_preview(const tw::RgbaImage&, const std::string&) override {}
  void show_preview_error() override {}
  void show_processing() override {}
  void show_failure(tw::JobFailure) override { failed = true; }
  void show_result(const tw::RgbaImage&) override { done = true; }
  std::atomic<bool> failed{false};
  std::atomic<bool> done{false};
};

struct Workbench {
  fs::path dir;
  fs::path source;  // the 12 MP JPEG, never changed
  std::string source_bytes;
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
    // 4000 x 3000, seeded noise over a gradient: compresses like a photo, not like a flat fill.
    const std::string script = fmt::format(
        "/usr/bin/python3 -c \"import numpy as np; from PIL import Image; "
        "r=np.random.default_rng(7); y,x=np.mgrid[0:3000,0:4000]; "
        "a=np.stack([(x*255//3999),(y*255//2999),((x+y)*255//6998)],-1)+r.integers(-40,40,(3000,4000,3)); "
        "Image.fromarray(np.clip(a,0,255).astype('uint8')).save('{}',quality=90)\"",
        source.string());
    if (std::system(script.c_str()) != 0) throw std::runtime_error("cannot make the 12 MP JPEG");
    std::ifstream in(source, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    source_bytes = s.str();

    server.Post("/api/v1/image-editor.php", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      request_arrived = Clock::now();
      if (answer_success) {
        res.set_content(
            fmt::format(
                R"({{"success":true,"data":{{"image_url":"http://127.0.0.1:{}/result.jpg","balance_after":9.9}}}})",
                port),
            "application/json");
      } else {
        res.set_content(R"({"success":false})", "application/json");
      }
    });
    server.Get("/result.jpg", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(source_bytes, "image/jpeg");
    });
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
  w.answer_success = true;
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

}  // namespace

BENCHMARK_MAIN();
