// Test program: one edit job whose write-back stops half-way, for a test to kill there.
//
//   write_back_crash_helper BASE_FOLDER IMAGE RESULT_FILE
//
// Serves the edit endpoint itself on 127.0.0.1 (the reply points at RESULT_FILE), runs
// the job on IMAGE with the originals a program in BASE_FOLDER keeps (prepare_originals,
// so TESSAWEAVE_KEEP_ORIGINALS_DAYS counts), and once the file has been cut
// and the first part of the result written prints "paused" and waits to be killed.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "pipeline/edit_job.h"
#include "keeping/originals_setup.h"
#include "keeping/overwrite_in_place.h"

namespace {

class SilentView final : public tessaweave::PipelineView {
 public:
  void report_log(const std::string& message, const std::string&) override { std::cerr << message << "\n"; }
  void count_new_file() override {}
  void report_progress(double) override {}
  void show_preview(const tessaweave::RgbaImage&, const std::string&) override {}
  void show_preview_error() override {}
  void show_processing() override {}
  void show_failure(tessaweave::JobFailure) override {}
  void show_result(const tessaweave::RgbaImage&) override {}
};

void pause_forever(tessaweave::OverwritePoint point) {
  if (point != tessaweave::OverwritePoint::first_part_written) return;
  std::fputs("paused\n", stdout);
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: write_back_crash_helper BASE_FOLDER IMAGE RESULT_FILE\n";
    return 2;
  }
  std::ifstream in(argv[3], std::ios::binary);
  const std::string result((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  httplib::Server server;
  const int port = server.bind_to_any_port("127.0.0.1");
  server.Post("/edit", [port](const httplib::Request&, httplib::Response& res) {
    res.set_content(fmt::format(R"({{"success": true, "data": {{"image_url": "http://127.0.0.1:{}/result", )"
                                R"("balance_after": 1}}}})",
                                port),
                    "application/json");
  });
  server.Get("/result",
             [&result](const httplib::Request&, httplib::Response& res) { res.set_content(result, "image/png"); });
  std::thread serving([&server] { server.listen_after_bind(); });

  tessaweave::overwrite_pause_for_tests = pause_forever;
  tessaweave::EditJobSettings settings;
  settings.endpoint_url = fmt::format("http://127.0.0.1:{}/edit", port);
  settings.access_code = [] { return std::string("test-code"); };
  const tessaweave::OriginalsSetup originals = tessaweave::prepare_originals(argv[1]);
  settings.originals_folder = originals.folder;
  settings.keep_originals_days = originals.keep_days;
  settings.out = &std::cerr;
  SilentView view;
  auto gate = std::make_shared<tessaweave::ViewGate>(&view, &std::cerr);
  tessaweave::EditJob(gate, settings, argv[2], "Paint it").process();

  // Only reached when the write-back never paused.
  std::fputs("finished\n", stdout);
  server.stop();
  serving.join();
  return 1;
}
