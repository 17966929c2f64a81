// The heartbeat's cost: one repaint at 800 x 70 (rebuilding every item and painting
// them), and the window's CPU use while idle and while an image is in work.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>

#include "ui/heartbeat.h"
#include "ui/heartbeat_canvas.h"
#include "ui/main_window.h"

namespace {

using namespace tessaweave;

void BM_BuildHeartbeatItems(benchmark::State& state) {
  int phase = 0;
  for (auto _ : state) {
    auto picture = build_heartbeat_picture(800, 70, phase, true, 0.3);
    benchmark::DoNotOptimize(picture);
    phase = (phase + 1) % 100;
  }
}
BENCHMARK(BM_BuildHeartbeatItems);

void BM_HeartbeatRepaint800x70(benchmark::State& state) {
  QImage target(800, 70, QImage::Format_ARGB32_Premultiplied);
  int phase = 0;
  const bool finished = state.range(0) != 0;
  for (auto _ : state) {
    auto picture = build_heartbeat_picture(800, 70, phase, !finished, finished ? 1.0 : 0.3);
    QPainter painter(&target);
    paint_heartbeat(painter, picture, target.size());
    painter.end();
    benchmark::ClobberMemory();
    phase = (phase + 1) % 100;
  }
}
BENCHMARK(BM_HeartbeatRepaint800x70)->Arg(0)->Arg(1)->ArgNames({"finished"})->Unit(benchmark::kMicrosecond);

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wall time is the iteration's time; the counter gives the share of one core the
// window used over that second.
void window_cpu(benchmark::State& state, bool busy) {
  MainWindow window;
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) state.SkipWithError("the window was never shown");
  QTest::qWait(200);
  if (busy) MainWindowTestAccess::apply_progress(window, 30);
  double used = 0;
  for (auto _ : state) {
    const double before = cpu_seconds();
    // One timer ends the wait, so the window's own work is all that runs meanwhile.
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    used += cpu_seconds() - before;
  }
  state.counters["core_share_percent"] = 100.0 * used / state.iterations();
  state.counters["pending_repaints"] = MainWindowTestAccess::progress_panel(window).pending_repaints();
  MainWindowTestAccess::apply_progress(window, 100);
}

void BM_WindowIdleCpu(benchmark::State& state) { window_cpu(state, false); }
void BM_WindowBusyCpu(benchmark::State& state) { window_cpu(state, true); }
BENCHMARK(BM_WindowIdleCpu)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowBusyCpu)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const auto home = std::filesystem::temp_directory_path() / "tw_ui_bench_home";
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
