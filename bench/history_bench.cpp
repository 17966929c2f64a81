// Opening the History window on a history of 1,000 records with their kept originals
// (640 x 480 JPEGs) and the edited files: how long until the first screen is complete
// (every visible entry with its thumbnails and file state, painted), and the longest
// stretch the UI thread spent in one event or in the window's construction, which is how
// long the window could not answer the user. Goals: first screen within 150 ms, no block
// over 16 ms. Measured only, never asserted; no peer does this. Run on the offscreen
// platform (QT_QPA_PLATFORM=offscreen) or under an X server.
//
// BM_LiveRows20: the same window with 20 files in work, each reported one step further
// at the heartbeat's rate (every 50 ms) from a thread of its own, as the pipeline posts
// its reports: the longest UI-thread block (goal: 16 ms) and the reports applied a second.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QListView>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <array>
#include <atomic>
#include <thread>

#include "image/image_io.h"
#include "keeping/edit_history.h"
#include "ui/history_activity.h"
#include "ui/history_window.h"

namespace {

using namespace tessaweave;
using Clock = std::chrono::steady_clock;

constexpr int kRecords = 1000;

// Times each event the UI thread handles (outermost only).
class TimingApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_++ > 0) {
      const bool handled = QApplication::notify(receiver, event);
      --depth_;
      return handled;
    }
    const auto start = Clock::now();
    const bool handled = QApplication::notify(receiver, event);
    longest_ = std::max(longest_, Clock::now() - start);
    --depth_;
    return handled;
  }
  void note(Clock::duration block) { longest_ = std::max(longest_, block); }
  Clock::duration take_longest() { return std::exchange(longest_, Clock::duration::zero()); }

 private:
  int depth_ = 0;
  Clock::duration longest_{};
};

std::filesystem::path make_fixture() {
  const auto root = std::filesystem::temp_directory_path() / ("tw-history-bench-" + std::to_string(::getpid()));
  const auto originals = root / "originals";
  const auto day = originals / "2026-12-16";
  std::filesystem::create_directories(day);
  std::filesystem::create_directories(root / "photos");
  Pixels pixels = make_pixels(640, 480, "RGB", "the fixture");
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      std::uint8_t* p = pixels.data.data() + static_cast<std::size_t>(y) * pixels.stride() + x * 3;
      p[0] = static_cast<std::uint8_t>(x / 3);
      p[1] = static_cast<std::uint8_t>(y / 2);
      p[2] = static_cast<std::uint8_t>((x + y) / 5);
    }
  }
  const auto before = Image(std::move(pixels)).encode(ImageFormat::JPEG, {.quality = 90});
  const auto after = Image::decode_bytes(before).encode(ImageFormat::JPEG, {.quality = 60});
  const EditHistory history(originals);
  const auto now = EditRecord::Clock::now();
  for (int i = 0; i < kRecords; ++i) {
    const auto file = root / "photos" / ("photo_" + std::to_string(i) + ".jpg");
    const auto original = day / ("000000-" + std::to_string(i) + "_photo.jpg");
    std::ofstream(original, std::ios::binary).write(reinterpret_cast<const char*>(before.data()), before.size());
    const bool failed = i % 10 == 3;
    const auto& now_bytes = failed ? before : after;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(now_bytes.data()), now_bytes.size());
    EditRecord r;
    r.started = now - std::chrono::seconds(kRecords - i);
    r.ended = r.started + std::chrono::milliseconds(1400);
    r.id = EditRecord::new_id(r.started);
    r.file = file;
    r.instruction = "Remove the background and replace it with a forest";
    r.instruction_source = "default";
    r.outcome = failed ? EditOutcome::failed : EditOutcome::saved;
    if (failed) {
      r.failure = EditFailure::refused;
      r.message = "Insufficient balance";
    } else {
      r.format = "JPEG";
      r.original = original;
      r.result_digest = content_digest(after);
    }
    r.sent_digest = content_digest(before);
    r.size_before = before.size();
    history.append(r);
  }
  return root;
}

bool first_screen_done(HistoryWindow& window) {
  QListView& list = HistoryWindowTestAccess::list(window);
  if (list.model()->rowCount() == 0) return false;
  const QRect visible = list.viewport()->rect();
  for (int row = 0; row < list.model()->rowCount(); ++row) {
    const QModelIndex index = list.model()->index(row, 0);
    if (!list.visualRect(index).intersects(visible)) break;
    const auto* e = reinterpret_cast<const HistoryEntry*>(index.data(HistoryModel::kEntryRole).value<quintptr>());
    if (!e->looked_up) return false;
  }
  return true;
}

void BM_OpenHistory1000(benchmark::State& state, const std::filesystem::path* root) {
  auto* app = static_cast<TimingApplication*>(QCoreApplication::instance());
  static int opened = 0;
  double longest_ms = 0, first_screen_ms = 0, first_open_block_ms = 0, first_open_screen_ms = 0;
  int visible_rows = 0;
  for (auto _ : state) {
    app->take_longest();
    const auto start = Clock::now();
    auto* window = new HistoryWindow(HistorySource{*root / "originals", {}});
    window->show();
    app->note(Clock::now() - start);
    {
      // Looked at every millisecond while the window's events run as they come.
      QEventLoop loop;
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (first_screen_done(*window)) loop.quit();
      });
      poll.start(1);
      loop.exec();
    }
    // The screen counts once the updated rows are painted.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const auto elapsed = Clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    // Scrolling through everything: the rows that come into view ask for their thumbnails.
    QListView& list = HistoryWindowTestAccess::list(*window);
    for (int step = 0; step < 20; ++step) {
      list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum() * step / 19);
      QTest::qWait(10);
    }
    visible_rows = list.viewport()->height() / HistoryDelegate::kRowHeight + 1;
    delete window;
    const double block_ms = std::chrono::duration<double, std::milli>(app->take_longest()).count();
    const double screen_ms = std::chrono::duration<double, std::milli>(elapsed).count();
    // The first opening in a process also loads the fonts (emoji, Arabic): shown apart.
    if (opened++ == 0) {
      first_open_block_ms = block_ms;
      first_open_screen_ms = screen_ms;
    } else {
      longest_ms = std::max(longest_ms, block_ms);
      first_screen_ms = std::max(first_screen_ms, screen_ms);
    }
  }
  state.counters["first_open_screen_ms"] = first_open_screen_ms;
  state.counters["first_open_longest_block_ms"] = first_open_block_ms;
  state.counters["later_first_screen_ms_max"] = first_screen_ms;
  state.counters["later_longest_ui_block_ms"] = longest_ms;
  state.counters["rows_on_screen"] = visible_rows;
}

void BM_LiveRows20(benchmark::State& state, const std::filesystem::path* root) {
  auto* app = static_cast<TimingApplication*>(QCoreApplication::instance());
  constexpr int kInWork = 20;
  constexpr auto kHeartbeat = std::chrono::milliseconds(50);
  constexpr auto kRun = std::chrono::seconds(3);
  const std::array<ActivityState, 4> steps = {ActivityState::settling, ActivityState::sending,
                                              ActivityState::waiting_for_service, ActivityState::writing};
  double longest_ms = 0, applied_per_s = 0;
  for (auto _ : state) {
    HistoryActivity activity;
    HistorySource source{*root / "originals", {}};
    source.activity = &activity;
    auto* window = new HistoryWindow(source);
    window->show();
    QTest::qWait(500);  // the first read and screen, measured above
    std::atomic<long> applied{0};
    QObject::connect(&activity, &HistoryActivity::changed, [&applied] { ++applied; });
    app->take_longest();
    std::atomic<bool> stop{false};
    std::thread reporter([&] {
      for (int beat = 0; !stop.load(); ++beat) {
        for (int i = 0; i < kInWork; ++i) {
          FileActivity a;
          a.file = *root / "photos" / ("live_" + std::to_string(i) + ".jpg");
          a.state = steps[static_cast<std::size_t>(beat) % steps.size()];
          a.instruction = "Remove the background and replace it with a forest";
          QMetaObject::invokeMethod(
              &activity, [&activity, a] { activity.apply(a, {}); }, Qt::QueuedConnection);
        }
        std::this_thread::sleep_for(kHeartbeat);
      }
    });
    const auto start = Clock::now();
    QTest::qWait(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kRun).count()));
    stop = true;
    reporter.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(app->take_longest()).count());
    applied_per_s = static_cast<double>(applied.load()) / seconds;
    delete window;
  }
  state.counters["longest_ui_block_ms"] = longest_ms;
  state.counters["reports_applied_per_s"] = applied_per_s;
  state.counters["rows_in_work"] = kInWork;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TimingApplication app(argc, argv);
  const std::filesystem::path root = make_fixture();
  benchmark::RegisterBenchmark("BM_OpenHistory1000", BM_OpenHistory1000, &root)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::RegisterBenchmark("BM_LiveRows20", BM_LiveRows20, &root)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(root);
  return 0;
}
