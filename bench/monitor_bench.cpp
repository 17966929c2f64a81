// Folder monitor: time from a new file to its created callback, and the delivery of a
// burst of 1,000 new files; `inotifywait -m` (inotify-tools) is measured in the same run
// on the same files for comparison.
//
// Latency: a file of 4 KiB is created, written and closed; the sample is the time from
// just before open() to the moment the created callback (or inotifywait's line) is in our
// hands. The close -> callback figure is reported beside it (negative when the event beat
// the close). Burst: 1,000 files of 1 KiB written back to back; the time runs from the
// first open() to the last created event; every event must arrive once, in order.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/file_monitor.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Arrival times of created events, by order of arrival.
class Arrivals {
 public:
  void add(std::string name) {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    names_.push_back(std::move(name));
    times_.push_back(now);
    cv_.notify_all();
  }
  // Waits for the n-th event (1-based); returns its time, or nothing after 10 s.
  std::optional<Clock::time_point> wait(size_t n) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return names_.size() >= n; })) return std::nullopt;
    return times_[n - 1];
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    return names_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    names_.clear();
    times_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> names_;
  std::vector<Clock::time_point> times_;
};

class Watcher {
 public:
  virtual ~Watcher() = default;
  Arrivals arrivals;
};

class MonitorWatcher final : public Watcher {
 public:
  explicit MonitorWatcher(const fs::path& dir)
      : monitor_(dir, [this](const std::string& path) { arrivals.add(fs::path(path).filename().string()); }) {
    monitor_.start();
  }
  ~MonitorWatcher() override { monitor_.stop(); }

 private:
  tessaweave::FileMonitor monitor_;
};

// `events` is inotifywait's -e list; only its CREATE lines are counted as arrivals.
template <bool kSameEvents>
class InotifywaitWatcher final : public Watcher {
 public:
  explicit InotifywaitWatcher(const fs::path& dir) {
    // The monitor's own mask: every write also wakes the watcher.
    const char* events = kSameEvents ? "create,modify,attrib,delete,move" : "create";
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
      execlp("inotifywait", "inotifywait", "-m", "-q", "-e", events, "--format", "%e %f", dir.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    // With -q it prints nothing on stderr; wait until its watch answers to a probe file.
    close(err[0]);
    reader_ = std::thread([this, fd = out[0]] {
      FILE* in = fdopen(fd, "r");
      char* line = nullptr;
      size_t cap = 0;
      ssize_t n;
      while ((n = getline(&line, &cap, in)) > 0) {
        const std::string text(line, static_cast<size_t>(n) - 1);
        if (text.starts_with("CREATE ")) arrivals.add(text.substr(7));
      }
      free(line);
      fclose(in);
    });
    for (int i = 0; i < 200; ++i) {
      const fs::path probe = dir / fmt::format("probe{}", i);
      close(open(probe.c_str(), O_WRONLY | O_CREAT, 0644));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!arrivals.names().empty()) break;
    }
    arrivals.clear();
  }
  ~InotifywaitWatcher() override {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    reader_.join();
  }

 private:
  pid_t pid_ = -1;
  std::thread reader_;
};

fs::path fresh_dir(const char* name) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("tw-monitor-bench-{}-{}", getpid(), name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5))];
}

template <typename W>
void BM_CreatedLatency(benchmark::State& state) {
  const fs::path dir = fresh_dir("latency");
  std::vector<double> from_open, from_close;
  const std::string payload(4096, 'x');
  size_t lost = 0;
  {
    W watcher(dir);
    watcher.arrivals.clear();
    size_t n = 0;
    for (auto _ : state) {
      const std::string path = (dir / fmt::format("f{:05}.jpg", n)).string();
      const auto opened = Clock::now();
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      benchmark::DoNotOptimize(write(fd, payload.data(), payload.size()));
      const auto before_close = Clock::now();
      close(fd);
      const auto arrived = watcher.arrivals.wait(++n);
      if (!arrived) {
        ++lost;
        state.SkipWithError("an event never arrived");
        break;
      }
      const std::chrono::duration<double> d = *arrived - opened;
      state.SetIterationTime(d.count());
      from_open.push_back(d.count() * 1e6);
      from_close.push_back(std::chrono::duration<double>(*arrived - before_close).count() * 1e6);
      // Leave the trailing modified events behind, as between real files.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  state.counters["open_to_cb_median_us"] = percentile(from_open, 50);
  state.counters["open_to_cb_p99_us"] = percentile(from_open, 99);
  state.counters["close_to_cb_median_us"] = percentile(from_close, 50);
  state.counters["close_to_cb_p99_us"] = percentile(from_close, 99);
  state.counters["lost"] = static_cast<double>(lost);
  fs::remove_all(dir);
}

template <typename W>
void BM_Burst1000(benchmark::State& state) {
  constexpr size_t kFiles = 1000;
  const std::string payload(1024, 'x');
  size_t rounds_in_order = 0, rounds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = fresh_dir("burst");
    std::vector<std::string> expected;
    for (size_t i = 0; i < kFiles; ++i) expected.push_back(fmt::format("b{:05}.jpg", i));
    {
      W watcher(dir);
      watcher.arrivals.clear();
      state.ResumeTiming();
      const auto start = Clock::now();
      for (const auto& name : expected) {
        const int fd = open((dir / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        benchmark::DoNotOptimize(write(fd, payload.data(), payload.size()));
        close(fd);
      }
      const auto last = watcher.arrivals.wait(kFiles);
      if (!last) {
        state.SkipWithError("events were lost in the burst");
        break;
      }
      state.SetIterationTime(std::chrono::duration<double>(*last - start).count());
      state.PauseTiming();
      ++rounds;
      if (watcher.arrivals.names() == expected) ++rounds_in_order;
    }
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["rounds_all_once_in_order"] = static_cast<double>(rounds_in_order);
  state.counters["rounds"] = static_cast<double>(rounds);
}

BENCHMARK_TEMPLATE(BM_CreatedLatency, MonitorWatcher)
    ->Name("created_latency/FileMonitor")
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_CreatedLatency, InotifywaitWatcher<false>)
    ->Name("created_latency/inotifywait")
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Burst1000, MonitorWatcher)
    ->Name("burst_1000/FileMonitor")
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Burst1000, InotifywaitWatcher<false>)
    ->Name("burst_1000/inotifywait")
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Burst1000, InotifywaitWatcher<true>)
    ->Name("burst_1000/inotifywait_same_events")
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
