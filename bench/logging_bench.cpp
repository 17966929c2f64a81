// Records per second through the log sinks (every record reaches the file before the
// call returns), with spdlog's basic file sink flushing every record as the peer, and
// the time to load and save config.json.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "core/config.h"
#include "log/log_file_sinks.h"
#include "log/logger.h"

#ifdef TW_HAVE_SPDLOG
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

namespace fs = std::filesystem;
using tessaweave::LogRecord;

// Times single calls of the log sinks, the logger and the configuration class. Setup stays outside
// the timed loops, and whatever writes files gets a fresh scratch folder that is removed when the
// benchmark returns. The logging benchmarks all send this same message, so their figures compare;
// the spdlog peer is built only when that library is available.
constexpr const char* kMessage =
    "New file: /home/user/AppData/Roaming/Adobe/CEP/extensions/com.tessaweave.panel/god/photo.png";

// Owns a randomly named folder for one benchmark, so no run meets files left by another.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("tw-bench-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Built once per benchmark, so the sink-only loops leave out the cost of reading the clock and
// filling in the record.
LogRecord sample_record() {
  return LogRecord{std::chrono::system_clock::now(), 20, "INFO", "file_monitor_app", "on_file_created", 142, kMessage};
}

void BM_DailyFileSink(benchmark::State& state) {
  ScratchDir dir;
  // Declared after the folder and therefore destroyed before it, so the sink is gone when its
  // directory is removed.
  tessaweave::DailyLogFileSink sink(dir.path(), std::chrono::system_clock::now());
  LogRecord record = sample_record();
  for (auto _ : state) sink.emit(record);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DailyFileSink);

// The whole logging call: record with call site, clock, and the daily file.
void BM_LoggerToDailyFile(benchmark::State& state) {
  ScratchDir dir;
  auto& log = tessaweave::logger();
  // The logger outlives this function. Other sinks are taken off so that only the daily file is
  // measured.
  log.remove_all_sinks();
  log.add_sink(std::make_shared<tessaweave::DailyLogFileSink>(dir.path(), log.now()));
  for (auto _ : state) log.info(kMessage);
  // Drops the sink before the scratch folder disappears; otherwise the logger would still hold it
  // for later records.
  log.remove_all_sinks();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerToDailyFile);

void BM_ConsoleSinkToDevNull(benchmark::State& state) {
  // Text already buffered must reach the real stderr before descriptor 2 is pointed at /dev/null.
  std::fflush(stderr);
  const int saved = dup(2);
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 2);
  tessaweave::ConsoleSink sink(10);
  LogRecord record = sample_record();
  for (auto _ : state) sink.emit(record);
  // Flushed while descriptor 2 still leads to /dev/null, so leftover records do not land on the
  // terminal once it is restored.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(null_fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConsoleSinkToDevNull);

#ifdef TW_HAVE_SPDLOG
void BM_SpdlogBasicFileSinkFlushEach(benchmark::State& state) {
  ScratchDir dir;
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((dir.path() / "peer.log").string());
  spdlog::logger peer("peer", sink);
  peer.set_pattern("%Y-%m-%d %H:%M:%S | %-8l | %s:%!:%# - %v");
  // trace is the lowest level, so every record is flushed, as the comparison needs.
  peer.flush_on(spdlog::level::trace);
  const spdlog::source_loc where{"file_monitor_app.cpp", 142, "on_file_created"};
  for (auto _ : state) peer.log(where, spdlog::level::info, kMessage);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogBasicFileSinkFlushEach);
#endif

void BM_ConfigLoad(benchmark::State& state) {
  ScratchDir dir;
  setenv("HOME", "/home/bench", 1);
  { tessaweave::Config first(dir.path()); }  // writes the default file
  // Each pass builds a new Config on the file written above, so the loop measures loading and not
  // the first creation.
  for (auto _ : state) {
    tessaweave::Config config(dir.path());
    benchmark::DoNotOptimize(config.document());
  }
}
BENCHMARK(BM_ConfigLoad);

void BM_ConfigSave(benchmark::State& state) {
  ScratchDir dir;
  setenv("HOME", "/home/bench", 1);
  tessaweave::Config config(dir.path());
  // Puts non-ASCII text into the document before timing, so each save has to write some.
  config.set("monitoring.watch_folder", "/home/bench/الصور");
  for (auto _ : state) benchmark::DoNotOptimize(config.save_config());
}
BENCHMARK(BM_ConfigSave);

}  // namespace

BENCHMARK_MAIN();
