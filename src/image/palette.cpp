#include "image/palette.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace tessaweave {

namespace {

struct Entry {
  std::array<std::uint8_t, 3> key;  // the colour's bin
  std::uint32_t count;
  std::array<std::uint64_t, 3> sum;  // of the exact colours in the bin
};

struct Box {
  size_t begin, end;  // range of entries
  std::uint64_t pixels;
};

// Pillow's "fast octree" for RGBA pictures: colours counted in a fine cube (3, 4, 3 and 3
// bits of R, G, B and A) and a coarse one (2 bits each). Every used coarse bucket gets a
// palette entry, so that no part of the colour range goes without one; the rest of the
// palette goes to the most used fine buckets, whose pixels then leave their coarse
// bucket. Each entry is its bucket's mean colour, alpha included.
class ColourCube {
 public:
  struct Bucket {
    std::uint64_t count = 0, r = 0, g = 0, b = 0, a = 0;
  };

  ColourCube(int r_bits, int g_bits, int b_bits, int a_bits)
      : bits_{r_bits, g_bits, b_bits, a_bits}, buckets_(std::size_t{1} << (r_bits + g_bits + b_bits + a_bits)) {}

  Bucket& bucket_of(const std::uint8_t* rgba) {
    return buckets_[position(rgba[0] >> (8 - bits_[0]), rgba[1] >> (8 - bits_[1]), rgba[2] >> (8 - bits_[2]),
                             rgba[3] >> (8 - bits_[3]))];
  }
  Bucket& bucket_of(const std::array<std::uint8_t, 4>& rgba) { return bucket_of(rgba.data()); }

  void add(const std::uint8_t* rgba) {
    Bucket& bucket = bucket_of(rgba);
    ++bucket.count;
    bucket.r += rgba[0], bucket.g += rgba[1], bucket.b += rgba[2], bucket.a += rgba[3];
  }

  std::size_t used() const {
    return static_cast<std::size_t>(
        std::count_if(buckets_.begin(), buckets_.end(), [](const Bucket& b) { return b.count > 0; }));
  }

  // The same counts in a cube of other resolutions: merged where it is coarser, copied
  // into every sub-bucket where it is finer.
  ColourCube resized(int r_bits, int g_bits, int b_bits, int a_bits) const {
    ColourCube out(r_bits, g_bits, b_bits, a_bits);
    std::array<int, 4> width{}, from_shift{}, to_shift{};
    for (int c = 0; c < 4; ++c) {
      const int finer = std::max(bits_[c], out.bits_[c]);
      width[c] = 1 << finer;
      from_shift[c] = finer - bits_[c];
      to_shift[c] = finer - out.bits_[c];
    }
    for (int r = 0; r < width[0]; ++r)
      for (int g = 0; g < width[1]; ++g)
        for (int b = 0; b < width[2]; ++b)
          for (int a = 0; a < width[3]; ++a) {
            const Bucket& from =
                buckets_[position(r >> from_shift[0], g >> from_shift[1], b >> from_shift[2], a >> from_shift[3])];
            Bucket& to =
                out.buckets_[out.position(r >> to_shift[0], g >> to_shift[1], b >> to_shift[2], a >> to_shift[3])];
            to.count += from.count, to.r += from.r, to.g += from.g, to.b += from.b, to.a += from.a;
          }
    return out;
  }

  // Most used first; equal counts keep their cube order.
  std::vector<Bucket> sorted() const {
    std::vector<Bucket> out = buckets_;
    std::stable_sort(out.begin(), out.end(), [](const Bucket& x, const Bucket& y) { return x.count > y.count; });
    return out;
  }

 private:
  std::size_t position(unsigned r, unsigned g, unsigned b, unsigned a) const {
    return static_cast<std::size_t>(r << (bits_[1] + bits_[2] + bits_[3]) | g << (bits_[2] + bits_[3]) | b << bits_[3] |
                                    a);
  }

  std::array<int, 4> bits_;
  std::vector<Bucket> buckets_;
};

// A bucket's mean colour, divided in single precision as Pillow divides it.
std::array<std::uint8_t, 4> mean_of(const ColourCube::Bucket& bucket) {
  if (bucket.count == 0) return {0, 0, 0, 0};
  const auto count = static_cast<float>(bucket.count);
  const auto mean = [count](std::uint64_t sum) {
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(static_cast<float>(sum) / count), 0, 255));
  };
  return {mean(bucket.r), mean(bucket.g), mean(bucket.b), mean(bucket.a)};
}

// Takes the pixels of `buckets` out of the coarse bucket that holds each one's mean.
void take_out(ColourCube& coarse, const std::vector<ColourCube::Bucket>& buckets, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    const auto& fine = buckets[i];
    if (fine.count == 0) continue;
    ColourCube::Bucket& bucket = coarse.bucket_of(mean_of(fine));
    bucket.count -= fine.count, bucket.r -= fine.r, bucket.g -= fine.g, bucket.b -= fine.b, bucket.a -= fine.a;
  }
}

}  // namespace

Pixels quantize_fast_octree(const Pixels& rgba, int colours) {
  if (rgba.mode != "RGBA") throw ImageError("the fast octree needs RGBA pixels");
  const auto wanted = static_cast<std::size_t>(std::clamp(colours, 2, 256));
  const size_t n = static_cast<size_t>(rgba.width) * static_cast<size_t>(rgba.height);
  // Every fully transparent pixel counts as the colour of the first one, so that clear
  // areas take one entry however their hidden colours vary.
  std::vector<std::uint8_t> pixels(rgba.data.begin(), rgba.data.begin() + static_cast<std::ptrdiff_t>(n * 4));
  const std::uint8_t* first_clear = nullptr;
  for (size_t i = 0; i < n; ++i) {
    std::uint8_t* p = pixels.data() + i * 4;
    if (p[3] != 0) continue;
    if (!first_clear)
      first_clear = p;
    else
      std::copy(first_clear, first_clear + 3, p);
  }
  ColourCube fine(3, 4, 3, 3);
  for (size_t i = 0; i < n; ++i) fine.add(pixels.data() + i * 4);

  ColourCube coarse = fine.resized(2, 2, 2, 2);
  std::size_t coarse_colours = std::min(coarse.used(), wanted);
  std::size_t fine_colours = wanted - coarse_colours;
  const std::vector<ColourCube::Bucket> by_use = fine.sorted();
  take_out(coarse, by_use, 0, fine_colours);
  // Coarse buckets emptied by that leave room for more fine ones.
  while (coarse_colours > coarse.used()) {
    const std::size_t taken = fine_colours;
    coarse_colours = coarse.used();
    fine_colours = wanted - coarse_colours;
    take_out(coarse, by_use, taken, fine_colours);
  }
  std::vector<ColourCube::Bucket> entries = coarse.sorted();
  entries.resize(coarse_colours);
  entries.insert(entries.end(), by_use.begin(), by_use.begin() + static_cast<std::ptrdiff_t>(fine_colours));

  // Which entry each fine bucket maps to: its coarse bucket's, unless it has one of its own.
  ColourCube coarse_lookup(2, 2, 2, 2);
  for (std::size_t i = coarse_colours; i-- > 0;) coarse_lookup.bucket_of(mean_of(entries[i])).count = i;
  ColourCube lookup = coarse_lookup.resized(3, 4, 3, 3);
  for (std::size_t i = coarse_colours + fine_colours; i-- > coarse_colours;)
    lookup.bucket_of(mean_of(entries[i])).count = i;

  Pixels out = make_pixels(rgba.width, rgba.height, "P", "palette");
  for (size_t i = 0; i < n; ++i) out.data[i] = static_cast<std::uint8_t>(lookup.bucket_of(pixels.data() + i * 4).count);
  out.palette.reserve(wanted * 4);
  for (const auto& entry : entries) {
    const auto colour = mean_of(entry);
    out.palette.insert(out.palette.end(), colour.begin(), colour.end());
  }
  return out;
}

Pixels quantize_median_cut(const Pixels& rgb, int colours) {
  if (rgb.mode != "RGB") throw ImageError("median cut needs RGB pixels");
  colours = std::clamp(colours, 2, 256);
  Pixels out = make_pixels(rgb.width, rgb.height, "P", "palette");
  const size_t n = static_cast<size_t>(rgb.width) * static_cast<size_t>(rgb.height);
  const std::uint8_t* px = rgb.data.data();

  // Few colours: an exact palette in order of first appearance.
  {
    std::unordered_map<std::uint32_t, std::uint8_t> exact;
    bool few = true;
    for (size_t i = 0; i < n && few; ++i) {
      const std::uint32_t c = (px[i * 3] << 16) | (px[i * 3 + 1] << 8) | px[i * 3 + 2];
      auto it = exact.find(c);
      if (it == exact.end()) {
        if (exact.size() == static_cast<size_t>(colours)) {
          few = false;
          break;
        }
        const auto index = static_cast<std::uint8_t>(exact.size());
        exact.emplace(c, index);
        out.palette.insert(out.palette.end(), {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                               static_cast<std::uint8_t>(c), 255});
        out.data[i] = index;
      } else {
        out.data[i] = it->second;
      }
    }
    if (few) return out;
    out.palette.clear();
  }

  // Histogram over 6 bits a channel; each bin remembers the mean of its exact colours.
  constexpr int kBits = 6;
  auto bin_of = [](const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0] >> (8 - kBits)) << (2 * kBits)) |
           (static_cast<std::uint32_t>(p[1] >> (8 - kBits)) << kBits) | static_cast<std::uint32_t>(p[2] >> (8 - kBits));
  };
  std::vector<std::int32_t> slot(1u << (3 * kBits), -1);
  std::vector<Entry> entries;
  for (size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = px + i * 3;
    const std::uint32_t bin = bin_of(p);
    if (slot[bin] < 0) {
      slot[bin] = static_cast<std::int32_t>(entries.size());
      entries.push_back(
          {{static_cast<std::uint8_t>(p[0] >> (8 - kBits)), static_cast<std::uint8_t>(p[1] >> (8 - kBits)),
            static_cast<std::uint8_t>(p[2] >> (8 - kBits))},
           0,
           {0, 0, 0}});
    }
    Entry& e = entries[static_cast<size_t>(slot[bin])];
    ++e.count;
    e.sum[0] += p[0], e.sum[1] += p[1], e.sum[2] += p[2];
  }

  // Median cut: split the most populous box along its widest channel at the pixel median.
  std::vector<Box> boxes{{0, entries.size(), n}};
  while (boxes.size() < static_cast<size_t>(colours)) {
    Box* pick = nullptr;
    for (auto& b : boxes)
      if (b.end - b.begin > 1 && (!pick || b.pixels > pick->pixels)) pick = &b;
    if (!pick) break;
    int axis = 0, widest = -1;
    for (int c = 0; c < 3; ++c) {
      int lo = 255, hi = 0;
      for (size_t i = pick->begin; i < pick->end; ++i)
        lo = std::min<int>(lo, entries[i].key[c]), hi = std::max<int>(hi, entries[i].key[c]);
      if (hi - lo > widest) widest = hi - lo, axis = c;
    }
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(pick->begin),
              entries.begin() + static_cast<std::ptrdiff_t>(pick->end),
              [axis](const Entry& a, const Entry& b) { return a.key[axis] < b.key[axis]; });
    std::uint64_t seen = 0;
    size_t cut = pick->begin + 1;
    for (size_t i = pick->begin; i < pick->end - 1; ++i) {
      seen += entries[i].count;
      cut = i + 1;
      if (seen * 2 >= pick->pixels) break;
    }
    const Box lower{pick->begin, cut, seen};
    const Box upper{cut, pick->end, pick->pixels - seen};
    *pick = lower;
    boxes.push_back(upper);
  }

  // Sorting moved the entries: find each bin's entry again.
  for (size_t e = 0; e < entries.size(); ++e) {
    const auto& k = entries[e].key;
    slot[(static_cast<std::uint32_t>(k[0]) << (2 * kBits)) | (static_cast<std::uint32_t>(k[1]) << kBits) | k[2]] =
        static_cast<std::int32_t>(e);
  }

  // Each box's colour is the pixel-weighted mean; each bin maps to its nearest colour.
  for (const auto& b : boxes) {
    std::array<std::uint64_t, 3> sum{};
    for (size_t i = b.begin; i < b.end; ++i)
      for (int c = 0; c < 3; ++c) sum[c] += entries[i].sum[c];
    for (int c = 0; c < 3; ++c) out.palette.push_back(static_cast<std::uint8_t>((sum[c] + b.pixels / 2) / b.pixels));
    out.palette.push_back(255);
  }
  const size_t count = boxes.size();
  std::vector<std::uint8_t> nearest(entries.size());
  for (size_t e = 0; e < entries.size(); ++e) {
    const Entry& entry = entries[e];
    int mean[3];
    for (int c = 0; c < 3; ++c) mean[c] = static_cast<int>(entry.sum[c] / entry.count);
    int best = 0, best_d = 1 << 30;
    for (size_t k = 0; k < count; ++k) {
      const std::uint8_t* q = &out.palette[k * 4];
      const int d = (q[0] - mean[0]) * (q[0] - mean[0]) + (q[1] - mean[1]) * (q[1] - mean[1]) +
                    (q[2] - mean[2]) * (q[2] - mean[2]);
      if (d < best_d) best_d = d, best = static_cast<int>(k);
    }
    nearest[e] = static_cast<std::uint8_t>(best);
  }
  for (size_t i = 0; i < n; ++i) out.data[i] = nearest[static_cast<size_t>(slot[bin_of(px + i * 3)])];
  return out;
}

}  // namespace tessaweave
