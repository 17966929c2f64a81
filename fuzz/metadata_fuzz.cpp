// Runs the metadata readers on arbitrary bytes presented as an image file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "metadata/metadata_reader.h"
#include "log/logger.h"

namespace {

// One in-memory file reused for every input, reached by its /proc path like any file.
int memory_file() {
  static const int fd = [] {
    tessaweave::logger().remove_all_sinks();  // Exiv2's complaints would flood the output
    return memfd_create("metadata_fuzz", 0);
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memory_file();
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::ostringstream out;
  tessaweave::extract_image_title(path, out);
  tessaweave::extract_user_comment(path, out);
  tessaweave::read_exif_keywords(path);
  return 0;
}
