#include "platform/memory_hint.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it, which is fine
#endif

namespace tessaweave::platform {

namespace {

constexpr std::size_t kWorthACall = std::size_t{1} << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

}  // namespace

void prepare_for_filling(void* data, std::size_t size) {
  if (!data || size < kWorthACall) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t end = begin + size;
  // Whole 2 MiB stretches inside the buffer may be backed by huge pages (when the
  // system's setting is "madvise" rather than "always").
  const std::uintptr_t huge_begin = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t huge_end = end & ~(kHugePage - 1);
  if (huge_end > huge_begin) (void)madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_HUGEPAGE);
  // Every page the buffer touches is ours (the allocation maps whole pages), so faulting
  // them in for writing, without writing, is safe.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = begin & ~(page - 1);
  const std::uintptr_t last = (end + page - 1) & ~(page - 1);
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

}  // namespace tessaweave::platform
