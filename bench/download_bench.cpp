// The memory that edited results hold while they arrive together, as when a batch of
// edits finishes at once: kResults results of kResultMiB each, served on loopback at the
// same moment, then decoded a few at a time behind the decode slots (two here).
//   in memory - each result downloaded into memory (download()), as the jobs held them
//               before: every result in flight and every one waiting for a slot counts.
//   on disk   - each result streamed to a private temporary file (download_image()) and
//               read into memory only while its job holds a decode slot.
// Each way runs in a child process of its own, so that nothing else counts: its peak
// resident size after the run minus its resident size just before. Target for "on disk":
// about one result per decode slot. BM_DownloadOneResult gives the time cost of the disk
// hop for one result (in memory vs on disk and read back).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include "pipeline/decode_slots.h"
#include "pipeline/edit_client.h"

namespace tw = tessaweave;

namespace {

constexpr int kResults = 10;
constexpr std::size_t kResultMiB = 64;
constexpr std::size_t kResultBytes = kResultMiB << 20;
constexpr std::size_t kDecodeSlots = 2;

// Serves /result of `bytes` bytes from one small buffer; /wait-for-N holds each reply
// until N requests have arrived, so that they are all in flight together.
class ResultServer {
 public:
  explicit ResultServer(std::size_t bytes, int together) : chunk_(64 * 1024, 'r') {
    // A worker for every result held back, and then some.
    server_.new_task_queue = [together] { return new httplib::ThreadPool(static_cast<std::size_t>(together) + 4); };
    // A loaded machine may leave a client behind for a while; the server waits for it.
    server_.set_write_timeout(std::chrono::seconds(120));
    server_.Get("/result", [this, bytes, together](const httplib::Request&, httplib::Response& res) {
      ++arrived_;
      while (arrived_.load() < together) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      res.set_content_provider(bytes, "image/png",
                               [this, bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(chunk_.data(), std::min({length, chunk_.size(), bytes - offset}));
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ResultServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/result", port_); }

 private:
  std::string chunk_;
  std::atomic<int> arrived_{0};
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

std::size_t resident_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::string(field).size())) * 1024;
  return 0;
}

tw::TransferLimits limits() {
  tw::TransferLimits l;
  l.max_body_bytes = kResultBytes;
  return l;
}

// In the child: the kResults results one way; prints the growth in bytes.
int run_child(const std::string& way) {
  ResultServer server(kResultBytes, kResults);
  tw::DecodeSlots slots(kDecodeSlots);
  std::atomic<std::size_t> checksum{0};
  const std::size_t before = resident_bytes("VmRSS:");
  {
    std::vector<std::jthread> jobs;
    for (int i = 0; i < kResults; ++i)
      jobs.emplace_back([&] {
        try {
          // Both ways hold a slot while "decoding" (touching every byte of the result).
          if (way == "memory") {
            const tw::HttpReply reply = tw::download(server.url(), limits());
            const tw::DecodeSlots::Slot slot(slots, nullptr);
            std::size_t sum = 0;
            for (std::uint8_t b : reply.body) sum += b;
            checksum += sum;
          } else {
            const tw::DownloadedImage image = tw::download_image(server.url(), limits());
            const tw::DecodeSlots::Slot slot(slots, nullptr);
            const std::vector<std::uint8_t> bytes = image.read();
            std::size_t sum = 0;
            for (std::uint8_t b : bytes) sum += b;
            checksum += sum;
          }
        } catch (const std::exception& e) {
          std::fprintf(stderr, "%s\n", e.what());
        }
      });
  }
  const std::size_t peak = resident_bytes("VmHWM:");
  if (checksum.load() != kResults * kResultBytes * static_cast<std::size_t>('r')) {
    std::fprintf(stderr, "a result did not arrive whole\n");
    return 1;
  }
  std::printf("%zu\n", peak - before);
  return 0;
}

void report_peaks(const char* self) {
  std::printf("\n%d results of %zu MiB at once, %zu decode slots:\n", kResults, kResultMiB, kDecodeSlots);
  for (const char* way : {"memory", "disk"}) {
    FILE* pipe = popen(fmt::format("'{}' --peak {}", self, way).c_str(), "r");
    std::size_t grown = 0;
    const bool read = pipe && std::fscanf(pipe, "%zu", &grown) == 1;
    if (pipe) pclose(pipe);
    if (!read) {
      std::printf("  %-9s the child process failed\n", way);
      continue;
    }
    const double mib = static_cast<double>(grown) / (1 << 20);
    std::printf("  %-9s peak %.0f MiB above the start, %.2f results per decode slot (target on disk: about 1)\n", way,
                mib, mib / static_cast<double>(kResultMiB * kDecodeSlots));
  }
}

void BM_DownloadOneResult(benchmark::State& state) {
  const bool disk = state.range(0) == 1;
  ResultServer server(kResultBytes, 0);
  for (auto _ : state) {
    if (disk) {
      const tw::DownloadedImage image = tw::download_image(server.url(), limits());
      benchmark::DoNotOptimize(image.read());
    } else {
      benchmark::DoNotOptimize(tw::download(server.url(), limits()));
    }
  }
  state.SetLabel(disk ? "on disk, read back" : "in memory");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kResultBytes));
}
BENCHMARK(BM_DownloadOneResult)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--peak") return run_child(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report_peaks(argv[0]);
  return 0;
}
