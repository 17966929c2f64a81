#pragma once
// The one place where Exiv2 is used: decoding an EXIF block into the EXIF map. Exiv2's
// exceptions, and the errors it only logs, become MetadataError here; its log output
// goes to the application log instead of stderr. Callable from any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaweave {

struct ExifEntry {
  std::uint16_t tag = 0;
  std::string name;  // name in the standard tag table; "0x1234" for a number without one
  std::string text;  // the value decoded to text
};

// IFD0 entries in file order, then those of the Exif sub-directory. Other directories
// (GPS, interoperability, thumbnail, maker notes) are left out. Throws MetadataError
// naming `file_name` when the block is damaged; damage confined to one of those other
// directories costs only that directory, with a WARNING in the application log.
std::vector<ExifEntry> decode_exif_map(std::string_view tiff, const std::string& file_name);

// Sends Exiv2's log output to the application log (done once; later calls do nothing).
void route_exiv2_log();

}  // namespace tessaweave
