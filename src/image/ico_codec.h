#pragma once
// ICO, ours: a directory of images stored as PNG or as bitmaps. Every directory entry is
// checked against the data before use. Safe on any thread.
#include "image/pixels.h"

namespace tessaweave::ico {

struct Entry {
  int width = 0;  // as the directory says (0 stands for 256)
  int height = 0;
  int bits = 0;
  size_t offset = 0;
  size_t length = 0;
};

// The entry a decoder shows: the largest area, then the most bits. Throws when the
// directory is empty, runs past the data, or an entry points outside the data or into
// the directory.
Entry largest_entry(ByteSpan bytes, const std::string& what);

// The largest image as "RGBA".
Pixels decode(ByteSpan bytes, const std::string& what);

// One PNG entry per frame (each at most 256 x 256), as Pillow writes icons.
std::vector<std::uint8_t> encode(const std::vector<Pixels>& frames);

}  // namespace tessaweave::ico
