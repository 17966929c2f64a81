// The metadata readers on real files written by exiftool and Pillow
// (tests/fixtures/metadata/make_fixtures.sh), and on damaged and oversized files.
#include <zlib.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/display_text.h"
#include "metadata/metadata_reader.h"
#include "metadata/metadata_text.h"
#include "support/test_support.h"
#include "support/linux_tools.h"

namespace tessaweave {
namespace {

namespace fs = std::filesystem;
using test::fixtures_dir;

using test::metadata_fixture;

// The text starts with a line break, so a blank line precedes the header in the output, and it has
// no line end of its own, which joined() adds. The path goes in unescaped, which fits the fixtures
// because their names hold no control characters; the printing test at the end builds its header
// from the escaped path instead.
std::string header(const fs::path& p) { return "\n=== Extracting metadata from: " + p.string() + " ==="; }

// The "XMP data found" line, built from the packet exiftool read back from the file; the
// packet's line ends are printed escaped, as every control character in a printed line.
std::string xmp_line(const std::string& name) {
  // The packet lies beside the image under the same stem, so title_alt_one_line.jpg is compared
  // with title_alt_one_line.xmp. Two images that differ only in extension would share one packet
  // file.
  const fs::path sidecar = metadata_fixture(name).replace_extension(".xmp");
  // The cut to 300 comes before the escaping, so the printed part can be longer than 300: a line
  // break counts as one in the cut and prints as two characters. The dots follow even when the
  // packet is shorter than the cut.
  return "XMP data found: " +
         escape_control_characters(std::string(metadata_text::first_chars(test::read_file(sidecar), 300))) + "...";
}

// Each line gets its own line end, the last one too, so a comparison with the result also checks
// that the output ends in a line break. An empty list gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// One row of the title table. An empty title with a source is not the same as no title:
// title_empty_alternative.jpg expects "" from "xmp", while exif_make_only.jpg expects nullopt for
// both fields.
struct TitleCase {
  std::string file;
  std::optional<std::string> title;  // nullopt: nothing found
  std::optional<std::string> source;
  std::vector<std::string> lines;  // "{header}" and "{xmp}" stand for the file's header and XMP lines
  // The secret is expected from the XMP packet alone: exif_unicode_comment_be.jpg has text in its
  // EXIF UserComment, which serves as the title, and still expects nullopt here.
  std::optional<std::string> secret;
  // Compared as a whole, so unlike the entries of lines it has to carry its own line end. It is
  // empty wherever the reader meets no error, whether or not a secret is found.
  std::string secret_output;  // printed by the secret-comment reader
};

// Turns a line of the table into the text expected for one file. "{header}" and "{xmp}" count only
// when they are the whole line; "{path}" is replaced anywhere in a line, but only at its first
// occurrence, so a line can name the path once.
std::string expand(const std::string& line, const std::string& file) {
  if (line == "{header}") return header(metadata_fixture(file));
  if (line == "{xmp}") return xmp_line(file);
  std::string out = line;
  const std::string key = "{path}";
  if (auto at = out.find(key); at != std::string::npos) out.replace(at, key.size(), metadata_fixture(file).string());
  return out;
}

// GoogleTest finds this overload through the argument's namespace, so it must stay in the same one
// as the type. Without it a failing row would be shown as the raw bytes of the struct instead of
// the file's name.
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.file; }

class TitleTable : public ::testing::TestWithParam<TitleCase> {};

// Runs both forms of the title reader and both forms of the secret reader on one fixture. Each
// call gets a fresh stream, since text left over from an earlier call would spoil the exact
// comparisons.
TEST_P(TitleTable, GivesTheTitleAndPrintsTheLines) {
  const TitleCase& c = GetParam();
  const fs::path path = metadata_fixture(c.file);
  std::vector<std::string> lines;
  for (const auto& l : c.lines) lines.push_back(expand(l, c.file));

  std::ostringstream out;
  const ImageTitle found = extract_image_title_with_source(path, out);
  EXPECT_EQ(out.str(), joined(lines));
  EXPECT_EQ(found.source, c.source);
  // ImageTitle holds a plain string, so "nothing found" and "found, but empty" both read as ""
  // here; the comparison of source just above is what tells them apart.
  EXPECT_EQ(found.title, c.title.value_or(""));
  // A row that gives a title must also give a source, even if the title is empty. This catches a
  // row filled in with a title and nullopt as its source.
  if (c.title) {
    EXPECT_TRUE(found.source.has_value());
  }

  // The short form has to return the same title and print the same text as the form that also
  // reports the source.
  std::ostringstream plain_out;
  EXPECT_EQ(extract_image_title(path, plain_out), c.title.value_or(""));
  EXPECT_EQ(plain_out.str(), out.str());

  std::ostringstream secret_out;
  EXPECT_EQ(extract_user_comment_if_any(path, secret_out), c.secret);
  EXPECT_EQ(secret_out.str(), expand(c.secret_output, c.file));
  // This stream only takes what the short form prints; just the returned value is compared, with
  // nullopt turned into an empty string.
  std::ostringstream secret_plain_out;
  EXPECT_EQ(extract_user_comment(path, secret_plain_out), c.secret.value_or(""));
}

const std::string kNoTitle = "No title/description found in any metadata";
// Holds "{path}" and therefore only matches after expand() has filled it in. The rows put the
// prefix of the title reader or of the secret reader in front of it.
const std::string kNotImage = "{path} is not an image in a supported format (JPEG, PNG, GIF, WebP, BMP or ICO)";

// The expected lines fix the search order: XMP, then EXIF, then IPTC, then the text entries,
// ending at the first hit. A "Checking" line is expected only for some files:
// jpeg_comment_only.jpg goes from the header straight to its comment. Some rows pin results that
// look odd but are expected, so a change to the patterns must keep them: an rdf:Alt with an
// attribute comes back with its markup as the title, and a description keeps its &amp; undecoded.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, TitleTable,
    ::testing::Values(
        // XMP, pattern by pattern.
        TitleCase{"title_alt_one_line.jpg",
                  "Make it snow",
                  "xmp",
                  {"{header}", "{xmp}", "Found XMP title: Make it snow"},
                  std::nullopt,
                  ""},
        TitleCase{"title_alt_multi_line.jpg",
                  "Make it snow",
                  "xmp",
                  {"{header}", "{xmp}", "Found XMP title: Make it snow"},
                  std::nullopt,
                  ""},
        TitleCase{"title_alt_with_attributes.jpg",
                  "<rdf:Alt rdf:parseType=\"Resource\"><rdf:li xml:lang=\"x-default\">Make it snow</rdf:li></rdf:Alt>",
                  "xmp",
                  {"{header}", "{xmp}",
                   "Found XMP title: <rdf:Alt rdf:parseType=\"Resource\"><rdf:li xml:lang=\"x-default\">Make it "
                   "snow</rdf:li></rdf:Alt>"},
                  std::nullopt,
                  ""},
        TitleCase{
            "title_empty_alternative.jpg", "", "xmp", {"{header}", "{xmp}", "Found XMP title: "}, std::nullopt, ""},
        TitleCase{"upper_case_names.jpg",
                  "Shout it",
                  "xmp",
                  {"{header}", "{xmp}", "Found XMP title: Shout it"},
                  std::nullopt,
                  ""},
        TitleCase{"entity_title.jpg",
                  "Less < more",
                  "xmp",
                  {"{header}", "{xmp}", "Found XMP title: Less < more"},
                  std::nullopt,
                  ""},
        TitleCase{"description_only.jpg",
                  "Paint &amp; \"sky\"",
                  "xmp",
                  {"{header}", "{xmp}", "Found XMP title: Paint &amp; \"sky\""},
                  std::nullopt,
                  ""},
        TitleCase{"subject_only.jpg",
                  "first keyword",
                  "xmp",
                  {"{header}", "{xmp}", "Found XMP title: first keyword"},
                  std::nullopt,
                  ""},
        // The secret comment: one line, untrimmed; split over lines, nothing.
        TitleCase{"secret_one_line.jpg",
                  "Headline here",
                  "xmp",
                  {"{header}", "{xmp}", "Found XMP title: Headline here"},
                  "  keep <this>  ",
                  ""},
        TitleCase{"secret_split.jpg", std::nullopt, std::nullopt, {"{header}", "{xmp}", kNoTitle}, std::nullopt, ""},
        TitleCase{"secret_exiftool.jpg", std::nullopt, std::nullopt, {"{header}", "{xmp}", kNoTitle}, std::nullopt, ""},
        TitleCase{
            "xmp_without_title.jpg",
            "From EXIF after XMP",
            "exif",
            {"{header}", "{xmp}", "Checking EXIF data...", "Found EXIF title (ImageDescription): From EXIF after XMP"},
            "only a secret",
            ""},
        // EXIF: IFD0 before the Exif sub-directory, blanks passed over, decoded values.
        TitleCase{"exif_description_and_comment.jpg",
                  "Description wins",
                  "exif",
                  {"{header}", "Checking EXIF data...", "Found EXIF title (ImageDescription): Description wins"},
                  std::nullopt,
                  ""},
        TitleCase{"exif_blank_description.jpg",
                  "From the comment",
                  "exif",
                  {"{header}", "Checking EXIF data...", "Found EXIF title (UserComment): From the comment"},
                  std::nullopt,
                  ""},
        TitleCase{"exif_xptitle.jpg",
                  "Schnee über Köln ☃",
                  "exif",
                  {"{header}", "Checking EXIF data...", "Found EXIF title (XPTitle): Schnee über Köln ☃"},
                  std::nullopt,
                  ""},
        TitleCase{"exif_unicode_comment_be.jpg",
                  "Ünïcödé ☃ comment",
                  "exif",
                  {"{header}", "Checking EXIF data...", "Found EXIF title (UserComment): Ünïcödé ☃ comment"},
                  std::nullopt,
                  ""},
        TitleCase{"exif_unicode_comment_le.jpg",
                  "Ünïcödé ☃ comment",
                  "exif",
                  {"{header}", "Checking EXIF data...", "Found EXIF title (UserComment): Ünïcödé ☃ comment"},
                  std::nullopt,
                  ""},
        TitleCase{"exif_make_only.jpg",
                  std::nullopt,
                  std::nullopt,
                  {"{header}", "Checking EXIF data...", kNoTitle},
                  std::nullopt,
                  ""},
        // IPTC: caption untrimmed; a Latin-1 caption fails silently and the comment follows.
        TitleCase{"iptc_caption.jpg",
                  "  Caption, not trimmed ",
                  "iptc",
                  {"{header}", "Checking IPTC data...", "Found IPTC caption:   Caption, not trimmed "},
                  std::nullopt,
                  ""},
        TitleCase{"iptc_latin1_caption.jpg",
                  "Fallback comment",
                  "info",
                  {"{header}", "Checking IPTC data...", "Found info title (comment): Fallback comment"},
                  std::nullopt,
                  ""},
        // Text entries.
        // Trailing NULs of a C string stored whole.
        TitleCase{"jpeg_comment_nul.jpg",
                  "Created with The GIMP",
                  "info",
                  {"{header}", "Found info title (comment): Created with The GIMP"},
                  std::nullopt,
                  ""},
        TitleCase{"png_text_nul.png",
                  "Stored with its NUL",
                  "info",
                  {"{header}", "Found info title (title): Stored with its NUL"},
                  std::nullopt,
                  ""},
        TitleCase{"jpeg_comment_only.jpg",
                  "Only a comment",
                  "info",
                  {"{header}", "Found info title (comment): Only a comment"},
                  std::nullopt,
                  ""},
        TitleCase{"png_capital_title.png", std::nullopt, std::nullopt, {"{header}", kNoTitle}, std::nullopt, ""},
        TitleCase{"png_lower_title.png",
                  "lower case",
                  "info",
                  {"{header}", "Found info title (title): lower case"},
                  std::nullopt,
                  ""},
        TitleCase{"png_ztxt_description.png",
                  "Compressed description",
                  "info",
                  {"{header}", "Found info title (description): Compressed description"},
                  std::nullopt,
                  ""},
        TitleCase{"png_itxt_comment.png",
                  "Ünïcode comment",
                  "info",
                  {"{header}", "Found info title (comment): Ünïcode comment"},
                  std::nullopt,
                  ""},
        TitleCase{"png_blank_title.png", "", "info", {"{header}", "Found info title (title): "}, std::nullopt, ""},
        TitleCase{"png_xmp_title.png",
                  "PNG title",
                  "xmp",
                  {"{header}", "{xmp}", "Found XMP title: PNG title"},
                  std::nullopt,
                  ""},
        TitleCase{"png_exif_description.png",
                  "PNG EXIF description",
                  "exif",
                  {"{header}", "Checking EXIF data...", "Found EXIF title (ImageDescription): PNG EXIF description"},
                  std::nullopt,
                  ""},
        TitleCase{"png_exif_after_idat.png",
                  "Schnee über Köln ☃",
                  "exif",
                  {"{header}", "Checking EXIF data...", "Found EXIF title (XPTitle): Schnee über Köln ☃"},
                  std::nullopt,
                  ""},
        // Formats without EXIF access end in the error, comment or not.
        TitleCase{"gif_comment_no_xmp.gif",
                  std::nullopt,
                  std::nullopt,
                  {"{header}", "Image title extraction error: {path}: GIF images offer no EXIF access"},
                  std::nullopt,
                  ""},
        TitleCase{"gif_xmp_title.gif",
                  "GIF title",
                  "xmp",
                  {"{header}", "{xmp}", "Found XMP title: GIF title"},
                  std::nullopt,
                  ""},
        TitleCase{"webp_xmp_exif.webp",
                  "WebP description",
                  "xmp",
                  {"{header}", "{xmp}", "Found XMP title: WebP description"},
                  std::nullopt,
                  ""},
        TitleCase{"plain.bmp",
                  std::nullopt,
                  std::nullopt,
                  {"{header}", "Image title extraction error: {path}: BMP images offer no EXIF access"},
                  std::nullopt,
                  ""},
        TitleCase{"plain.ico",
                  std::nullopt,
                  std::nullopt,
                  {"{header}", "Image title extraction error: {path}: ICO images offer no EXIF access"},
                  std::nullopt,
                  ""},
        // Not an image: no header line, and both readers print their errors.
        TitleCase{"not_an_image.txt",
                  std::nullopt,
                  std::nullopt,
                  {"Image title extraction error: " + kNotImage},
                  std::nullopt,
                  "Secret comment extraction error: " + kNotImage + "\n"},
        TitleCase{"does_not_exist.jpg",
                  std::nullopt,
                  std::nullopt,
                  {"Image title extraction error: cannot open {path}: No such file or directory"},
                  std::nullopt,
                  "Secret comment extraction error: cannot open {path}: No such file or directory\n"}),
    [](const ::testing::TestParamInfo<TitleCase>& case_info) {
      // GoogleTest accepts only letters, digits and underscores in these names and requires them
      // to be unique within the suite. The extension stays in the name for that reason: plain.bmp
      // and plain.ico become plain_bmp and plain_ico.
      std::string name = case_info.param.file;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// What holds no text costs only itself: a damaged directory without text is skipped with a
// warning, binary data under a text tag with a debug line, and the search goes on.
struct SkippedCase {
  // The expected lines leave out the header here, unlike those of TitleCase; the test puts it in
  // front itself.
  std::string file;
  std::vector<std::string> lines;  // after the header line
  std::string title;
  // The level all the logged parts of this row must have. A part found in a message of another
  // level does not count.
  std::string level;
  std::vector<std::string> logged;  // parts of one line each, at that level
};

void PrintTo(const SkippedCase& c, std::ostream* os) { *os << c.file; }

class SkippedParts : public ::testing::TestWithParam<SkippedCase> {};

// Checks two channels separately: the printed lines must match exactly, so a note about a skipped
// part may not appear among them, and the log must hold that note at the expected level.
TEST_P(SkippedParts, TheSearchGoesOnPastThem) {
  const SkippedCase& c = GetParam();
  const fs::path path = metadata_fixture(c.file);
  // The capture has to stand before the reader runs, as the notes about skipped parts are logged
  // during that call.
  test::LogCapture log;
  std::ostringstream out;
  const ImageTitle found = extract_image_title_with_source(path, out);
  std::vector<std::string> lines{header(path)};
  lines.insert(lines.end(), c.lines.begin(), c.lines.end());
  EXPECT_EQ(out.str(), joined(lines));
  EXPECT_EQ(found.title, c.title);
  // Each part is looked for in all the records, so the order of the log lines does not matter, and
  // further lines at the same level do no harm.
  for (const std::string& part : c.logged) {
    bool seen = false;
    for (const LogRecord& r : log.records())
      seen = seen || (r.level == c.level && r.message.find(part) != std::string::npos);
    EXPECT_TRUE(seen) << c.level << " line with: " << part;
  }
  // A skipped part may cost a warning or a debug line but never an error, since the search still
  // ends with a title.
  for (const LogRecord& r : log.records()) EXPECT_NE(r.level, "ERROR") << r.message;
}

// Three rows damage a directory that holds no text and expect the ImageDescription all the same.
// In the fourth, two text tags hold binary data, so EXIF yields nothing and the search moves on to
// the JPEG comment. The logged parts stop in mid-sentence, which leaves the rest of each message
// free to differ.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, SkippedParts,
    ::testing::Values(
        SkippedCase{"exif_bad_interop.jpg",
                    {"Checking EXIF data...", "Found EXIF title (ImageDescription): Keep this title"},
                    "Keep this title",
                    "WARNING",
                    {"skipped the damaged interoperability directory of the EXIF block: Directory Iop with 500"}},
        SkippedCase{
            "exif_interop_out_of_bounds.jpg",
            {"Checking EXIF data...", "Found EXIF title (ImageDescription): Keep this title"},
            "Keep this title",
            "WARNING",
            {"skipped the damaged interoperability directory of the EXIF block: Directory Photo, entry 0xa005"}},
        SkippedCase{"exif_bad_thumbnail.jpg",
                    {"Checking EXIF data...", "Found EXIF title (ImageDescription): Keep this title"},
                    "Keep this title",
                    "WARNING",
                    {"skipped the damaged thumbnail directory of the EXIF block: Directory Thumbnail with 900"}},
        SkippedCase{"exif_binary_text_tags.jpg",
                    {"Checking EXIF data...", "Found info title (comment): Only a comment"},
                    "Only a comment",
                    "DEBUG",
                    {"EXIF XPTitle holds no text", "EXIF UserComment holds no text"}}),
    [](const ::testing::TestParamInfo<SkippedCase>& case_info) {
      std::string name = case_info.param.file;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// Damaged files end in the failure path with a message that names the file and the fault.
struct BadCase {
  std::string file;
  // False where the fault already shows while the file is opened, as with a wrong PNG checksum;
  // the header is then not expected. A damaged EXIF block or XMP packet is met later, after the
  // header has been printed.
  bool header_printed;  // the fault lies beyond opening the file
  std::string fault;    // part of the message
  // False for bad_exif_loop.jpg alone: the title reader stumbles over the damaged EXIF block,
  // while the secret reader is expected to end without a word.
  bool secret_fails;    // the secret-comment reader meets the same fault
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.file; }

// Shared by the table of damaged fixtures and the tests that build oversized or cut files. It
// returns void because ASSERT_NE needs that; a failed assertion leaves only this function, and the
// rest of the calling test still runs.
void expect_failure(const fs::path& path, bool header_printed, const std::string& fault, bool secret_fails) {
  std::ostringstream out;
  const ImageTitle found = extract_image_title_with_source(path, out);
  EXPECT_EQ(found.title, "");
  EXPECT_FALSE(found.source.has_value());
  const std::string text = out.str();
  const std::string prefix = header_printed ? header(path) + "\n" : "";
  EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
  const std::string error = "Image title extraction error: " + path.string() + ": ";
  // Searching from the end finds the last error in the text, and the fault is then looked for only
  // from that point on, so the same words in an earlier line do not count.
  const std::size_t at = text.rfind(error);
  // Has to stop here on failure: the searches below start at this position, and back() on an empty
  // text would be undefined.
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find(fault, at), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  // The first line break after the start of the error must be the final character. That proves two
  // things at once: the message itself has no line break in it, and nothing is printed after it.
  EXPECT_EQ(text.find('\n', at), text.size() - 1) << "the error is the last line: " << text;

  std::ostringstream secret_out;
  EXPECT_EQ(extract_user_comment_if_any(path, secret_out), std::nullopt);
  if (secret_fails) {
    // rfind with position 0 can match only at the very start, so this is a "starts with" check:
    // the secret reader prints no header or other line before its error.
    EXPECT_EQ(secret_out.str().rfind("Secret comment extraction error: " + path.string() + ": ", 0), 0u)
        << secret_out.str();
    EXPECT_NE(secret_out.str().find(fault), std::string::npos) << secret_out.str();
  } else {
    // With no fault in its way and no secret to find, the reader stays silent rather than saying
    // that there was nothing.
    EXPECT_EQ(secret_out.str(), "");
  }
}

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, EndsInTheFailurePath) {
  const BadCase& c = GetParam();
  expect_failure(metadata_fixture(c.file), c.header_printed, c.fault, c.secret_fails);
}

// The offset 33 of the tEXt chunk is where the first chunk after IHDR begins: 8 bytes of
// signature, then IHDR with 4 bytes of length, 4 of type, 13 of data and 4 of checksum. In
// bad_xmp_not_utf8.jpg the byte 0xE9 would be a letter in Latin-1 but does not form valid UTF-8
// there.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, BadInput,
    ::testing::Values(BadCase{"bad_truncated_segment.jpg", false, "JPEG segment 0xFFE1", true},
                      BadCase{"bad_length_past_end.jpg", false, "runs past the end of the file", true},
                      BadCase{"bad_exif_loop.jpg", true, "damaged EXIF block", false},
                      BadCase{"bad_xmp_not_utf8.jpg", true, "the XMP packet is not valid UTF-8 (byte 0xE9 at offset",
                              true},
                      BadCase{"bad_png_crc.png", false, "PNG tEXt chunk at offset 33 has a wrong checksum", true},
                      BadCase{"bad_gif_chain.gif", false, "GIF comment extension", true},
                      BadCase{"bad_gif_block.gif", false, "broken GIF block chain: unexpected byte 0x99", true}),
    [](const ::testing::TestParamInfo<BadCase>& case_info) {
      std::string name = case_info.param.file;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// A PNG made of the given chunks (type, data), with correct checksums.
std::string png_with(const std::vector<std::pair<std::string, std::string>>& chunks) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  // PNG stores its numbers with the highest byte first, so 1 becomes 00 00 00 01. The casts to
  // char keep just the low byte of each shifted value.
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // Appends length, type, data and checksum in the order PNG sets. The type must be exactly four
  // letters, as the checksum below takes four bytes of it.
  auto chunk = [&](const std::string& type, const std::string& data) {
    // The checksum covers the type and the data but not the length, so it is computed in two
    // steps, the second carrying on from the first. For the empty IEND the second step adds
    // nothing; data() of an empty string is still a valid pointer, whereas zlib would start over
    // at 0 for a null one.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type.data()), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    // The length counts the data alone. IEND thus has length 0 and still takes 12 bytes in the
    // file.
    out += be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(static_cast<std::uint32_t>(crc));
  };
  // A header of 13 bytes: width 1, height 1, then 8 bits per sample, greyscale and three zero
  // fields. The explicit length 5 is needed because the literal contains NUL bytes. No pixel data
  // follows, and the readers are expected to accept that, as they look only for text.
  chunk("IHDR", be32(1) + be32(1) + std::string("\x08\x00\x00\x00\x00", 5));
  for (const auto& [type, data] : chunks) chunk(type, data);
  chunk("IEND", "");
  return out;
}

// The 17 characters of the keyword and five NULs make 22 bytes: the end of the keyword, the flag
// for uncompressed text, the compression method, an empty language tag and an empty translated
// keyword. Without the explicit length the string would end at the first NUL.
std::string itxt_xmp(const std::string& packet) { return std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + packet; }

TEST(MetadataReaderLimits, FiftyMegabyteXmpPacketIsRefused) {
  test::TempDir dir;
  const fs::path path = dir / "huge_xmp.png";
  // The packet begins with a proper title and secret, so a reader that took it in whole or in part
  // would return them and fail the test.
  std::string packet = "<x:xmpmeta><dc:title>big</dc:title><exif:UserComment>s</exif:UserComment>";
  // Padding with blanks brings the packet to 52,428,800 bytes, and the 22 bytes in front of it are
  // added to that. The limit is 16,777,216, and the checksum is correct, so size is the only
  // reason left for a refusal.
  packet.resize(50u << 20, ' ');
  test::write_file(path, png_with({{"iTXt", itxt_xmp(packet)}}));
  expect_failure(path, false, "PNG iTXt chunk at offset 33 is larger than the limit of 16777216 bytes", true);
}

TEST(MetadataReaderLimits, CompressedTextThatInflatesPastTheLimitIsRefused) {
  test::TempDir dir;
  const fs::path path = dir / "bomb.png";
  // 20,971,520 equal bytes, which is over the limit of 16,777,216, yet they pack into a small
  // fraction of that. The chunk as stored passes the size check, so the excess shows only while
  // the text is being unpacked.
  const std::string plain(20u << 20, 'a');
  // Goes in as the room available, sized for the worst case, and comes back from compress() as the
  // number of bytes really written.
  uLongf size = compressBound(plain.size());
  std::string packed(size, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
                     plain.size()),
            Z_OK);
  // Drops the unused room behind the compressed data, which would otherwise go into the chunk as a
  // long run of NULs.
  packed.resize(size);
  // Seven bytes come before the compressed data: the five letters of the keyword, its closing NUL
  // and the compression method 0. The keyword is one the reader does look up, as
  // png_lower_title.png shows.
  test::write_file(path, png_with({{"zTXt", std::string("title\0\0", 7) + packed}}));
  expect_failure(path, false, "PNG zTXt chunk at offset 33 decompresses to more than 16777216 bytes", true);
}

TEST(MetadataReaderLimits, PacketUnderTheLimitIsSearchedWhole) {
  test::TempDir dir;
  const fs::path path = dir / "large_xmp.png";
  // The 4,194,304 blanks stay under the limit and put the title far behind the 300 characters that
  // are printed, so a search confined to the beginning would miss it.
  std::string packet(4u << 20, ' ');
  // The element is spread over lines and quotes its attribute with single quotes; the title is
  // still expected without markup or surrounding blanks.
  packet += "<dc:title>\n  <rdf:Alt>\n <rdf:li xml:lang='x-default'>At the end</rdf:li></rdf:Alt></dc:title>";
  packet += "<exif:UserComment>tail</exif:UserComment>";
  test::write_file(path, png_with({{"iTXt", itxt_xmp(packet)}}));
  std::ostringstream out;
  EXPECT_EQ(extract_image_title(path, out), "At the end");
  // Only blanks fall within the printed part of the packet. Blanks are not escaped, so the line
  // holds exactly 300 of them before the dots.
  EXPECT_EQ(out.str(),
            header(path) + "\nXMP data found: " + std::string(300, ' ') + "...\nFound XMP title: At the end\n");
  std::ostringstream secret_out;
  EXPECT_EQ(extract_user_comment(path, secret_out), "tail");
}

TEST(MetadataReaderLimits, PngWithoutIendIsTruncated) {
  test::TempDir dir;
  const fs::path path = dir / "cut.png";
  std::string png = png_with({{"tEXt", std::string("title\0Cut", 9)}});
  // IEND takes 12 bytes, so a cut of 6 leaves its length field and the letters "IE". The tEXt
  // chunk before it is whole and holds the title "Cut", but the file is refused all the same and
  // no title is returned.
  png.resize(png.size() - 6);
  test::write_file(path, png);
  expect_failure(path, false, "runs past the end of the file", true);
}

// Files that begin with the BMP or ICO magic bytes but are no such image take the
// non-image path (no header line); real ones written by ImageMagick in every header kind
// still count as images.
TEST(MetadataReaderSniffing, BmpAndIcoAreJudgedByTheirWholeHeader) {
  test::TempDir dir;
  // BMP and ICO store the low byte first: 70 becomes 46 00 in hexadecimal. Only the low 16 bits of
  // the argument are used.
  auto le16 = [](unsigned v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
  auto le32 = [&](std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
  // A BMP file header and a BITMAPINFOHEADER-sized header with the given fields.
  auto bmp = [&](std::uint32_t dib, std::int32_t width, unsigned planes, unsigned bits) {
    // The file header takes 14 bytes and the fields after it 16 more. With 40, 2, 1 and 24 this
    // describes a true picture of 2 by 2 pixels: 54 is 14 + 40, where the pixels start, and each
    // row of 6 bytes is padded to 8, which gives 54 + 16 = 70 bytes.
    std::string out = "BM" + le32(70) + le32(0) + le32(54) + le32(dib) + le32(static_cast<std::uint32_t>(width)) +
                      le32(2) + le16(planes) + le16(bits);
    // Fills up the 30 bytes written so far with 40 zeros, so the file really has the 70 bytes its
    // header claims, whatever the fields say.
    return out + std::string(70 - out.size(), '\0');
  };
  // An ICO of one entry whose data (at offset 22) starts with `data`.
  auto ico = [&](unsigned reserved, unsigned type, unsigned planes, unsigned bits, std::uint32_t length,
                 const std::string& data) {
    // Six bytes of header with a count of 1, then one entry of 16 bytes for a picture of 16 by 16,
    // which is why the data starts at offset 22.
    return le16(reserved) + le16(type) + le16(1) + std::string("\x10\x10\0\0", 4) + le16(planes) + le16(bits) +
           le32(length) + le32(22) + data;
  };
  // Forty bytes that begin with their own size, as the header of a bitmap inside an ICO does. It
  // lets a row fail on its entry or type field and not on the data.
  const std::string dib40 = le32(40) + std::string(36, '\0');
  struct Case {
    std::string name;
    std::string content;
  };
  // Apart from notes.bmp, which shares just its first two letters with a bitmap, each row spoils
  // one thing. short_dib.bmp claims a header of 124 bytes where 56 remain after the file header;
  // entry_outside.ico claims 400 bytes of data in a file of 62. The text in entry_data.ico is
  // longer than the 40 bytes its entry claims, so the length fits and only the content gives it
  // away.
  const std::vector<Case> fakes = {
      {"notes.bmp", "BMX: notes about the layout of the new panel, version two"},
      {"dib_size.bmp", bmp(41, 2, 1, 24)},
      {"planes.bmp", bmp(40, 2, 3, 24)},
      {"bits.bmp", bmp(40, 2, 1, 7)},
      {"width.bmp", bmp(40, 0, 1, 24)},
      {"short_dib.bmp", bmp(124, 2, 1, 24)},
      {"type.ico", ico(0, 2, 1, 32, 40, dib40)},
      {"entry_bits.ico", ico(0, 1, 1, 5, 40, dib40)},
      {"entry_outside.ico", ico(0, 1, 1, 32, 400, dib40)},
      {"entry_data.ico", ico(0, 1, 1, 32, 40, "just some text after a header that looks right")},
  };
  for (const auto& c : fakes) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    test::write_file(path, c.content);
    const std::string error = path.string() + " is not an image in a supported format";
    std::ostringstream out;
    EXPECT_EQ(extract_image_title(path, out), "");
    const std::string printed = out.str();
    EXPECT_EQ(printed.rfind("Image title extraction error: " + error, 0), 0u) << printed;
    // Exactly one line break means that the error is the whole output, with neither a header nor a
    // second message.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    std::ostringstream secret_out;
    EXPECT_EQ(extract_user_comment_if_any(path, secret_out), std::nullopt);
    EXPECT_EQ(secret_out.str().rfind("Secret comment extraction error: " + error, 0), 0u) << secret_out.str();
  }

  // Real files, all header kinds: the search gets past opening them.
  TW_SKIP_WITHOUT_LINUX_TOOLS("ImageMagick");
  // The prefix tells ImageMagick which kind of BMP to write; where it is empty, the extension
  // decides. This part comes last so that the made-up files above are checked even where the tools
  // are not available.
  const std::vector<std::pair<std::string, std::string>> real = {
      {"BMP2:", "os2.bmp"}, {"BMP3:", "v3.bmp"}, {"BMP:", "v5.bmp"}, {"", "bitmaps.ico"}, {"", "png.ico"}};
  for (const auto& [prefix, name] : real) {
    SCOPED_TRACE(name);
    const fs::path path = dir / name;
    // An ICO entry has one byte each for width and height, in which 256 is written as 0, so this
    // file also covers an entry whose size fields are zero.
    const std::string size = name == "png.ico" ? "256x256" : "16x8";
    const std::string command =
        "convert -size " + size + " xc:'#3060c0' -type TrueColor '" + prefix + path.string() + "' 2>/dev/null";
    // The command discards what ImageMagick prints to stderr, so the command itself is shown when
    // it fails.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ostringstream out;
    EXPECT_EQ(extract_image_title(path, out), "");
    const std::string format = name.ends_with(".ico") ? "ICO" : "BMP";
    // The header and the complaint about EXIF come only after a file has been accepted as an
    // image, so this error is the sign of success here. The format named in it shows that the
    // right kind was recognised.
    EXPECT_EQ(out.str(), header(path) + "\nImage title extraction error: " + path.string() + ": " + format +
                             " images offer no EXIF access\n");
  }
}

// Three outcomes are told apart: keywords found, a readable image without keywords (readable is
// true, keywords is nullopt), and a file whose EXIF data cannot be read, with the reason in error.
struct KeywordCase {
  std::string file;
  bool readable;
  std::optional<std::string> keywords;
  std::string error;  // part of the error when unreadable
};

void PrintTo(const KeywordCase& c, std::ostream* os) { *os << c.file; }

class Keywords : public ::testing::TestWithParam<KeywordCase> {};

// The reader takes no stream and hands its error back in the result, so the test looks only at the
// returned fields. A readable file must leave the error empty, even if it has no keywords.
TEST_P(Keywords, ReadsTheFirstKeywordEntryOrSaysWhyNot) {
  const KeywordCase& c = GetParam();
  const ExifKeywords k = read_exif_keywords(metadata_fixture(c.file));
  EXPECT_EQ(k.readable, c.readable) << k.error;
  EXPECT_EQ(k.keywords, c.keywords);
  if (c.readable) {
    EXPECT_EQ(k.error, "");
  } else {
    EXPECT_NE(k.error.find(c.error), std::string::npos) << k.error;
  }
}

// A JPEG or PNG without keywords is no error, but a GIF or BMP is, because those formats offer no
// EXIF access. "forest;snow" comes back as one string; it is not split at the semicolon.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Keywords,
    ::testing::Values(KeywordCase{"exif_xptitle.jpg", true, "forest;snow", ""},
                      KeywordCase{"png_exif_description.png", true, "png keywords", ""},
                      KeywordCase{"webp_xmp_exif.webp", true, "webp keywords", ""},
                      KeywordCase{"exif_description_and_comment.jpg", true, std::nullopt, ""},
                      KeywordCase{"jpeg_comment_only.jpg", true, std::nullopt, ""},
                      KeywordCase{"png_lower_title.png", true, std::nullopt, ""},
                      KeywordCase{"gif_xmp_title.gif", false, std::nullopt, "GIF images offer no EXIF access"},
                      KeywordCase{"plain.bmp", false, std::nullopt, "BMP images offer no EXIF access"},
                      KeywordCase{"not_an_image.txt", false, std::nullopt, "is not an image"},
                      KeywordCase{"bad_exif_loop.jpg", false, std::nullopt, "damaged EXIF block"}));

// The command-line tool, when it has been built: stdout carries only the answer.
std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  // The status stays untouched if the shell cannot be started, so a caller that checks it should
  // set it to something other than 0 beforehand, as the tests do with -1.
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  *status = pclose(pipe);
  return out;
}

#ifndef _WIN32
// (Named pipes in folders are Linux's.)
// A FIFO with an image's name is refused before it is opened: opening it would wait for
// a writer that never comes.
TEST(MetadataReaderLimits, AFifoIsRefusedWithoutWaiting) {
  test::TempDir dir;
  const fs::path fifo = dir / "trap.jpg";
  // Nothing ever writes to this pipe, so a reader that opened it in the ordinary way would hang
  // the test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ostringstream out;
  EXPECT_EQ(extract_image_title_with_source(fifo, out).title, "");
  // The message has the form used for a file that cannot be opened, and no line break is required
  // before it.
  EXPECT_NE(out.str().find("Image title extraction error: cannot open " + fifo.string() + ": not a regular file"),
            std::string::npos)
      << out.str();
  std::ostringstream secret_out;
  EXPECT_EQ(extract_user_comment_if_any(fifo, secret_out), std::nullopt);
  EXPECT_NE(secret_out.str().find("not a regular file"), std::string::npos) << secret_out.str();
}
#endif

TEST(MetadataCommand, PrintsTitleAndSecretOnStdout) {
  const fs::path cli = test::binary_dir() / "tessaweave-cli";
  if (!fs::exists(cli)) GTEST_SKIP() << "tessaweave-cli is not built in " << test::binary_dir();
  test::TempDir dir;
  int status = -1;
  // Collects stderr in a file of its own, so that the reader's progress lines can be checked apart
  // from the answer on stdout.
  const std::string err = (dir / "err").string();
  const std::string one = metadata_fixture("secret_one_line.jpg").string();
  // The two blanks on each side of the secret belong to it: the line is "secret: " followed by the
  // untrimmed value, so there are three blanks after the colon.
  EXPECT_EQ(run(cli.string() + " metadata '" + one + "' 2>'" + err + "'", &status),
            "title: Headline here\nsecret:   keep <this>  \n");
  EXPECT_EQ(status, 0);
  // The lines that the reader prints while searching do appear, but on stderr.
  EXPECT_NE(test::read_file(err).find("Found XMP title: Headline here\n"), std::string::npos);

  EXPECT_EQ(run(cli.string() + " metadata --json '" + one + "' 2>/dev/null", &status),
            "{\"title\":\"Headline here\",\"secret\":\"  keep <this>  \",\"source\":\"xmp\"}\n");
  const std::string gif = metadata_fixture("gif_comment_no_xmp.gif").string();
  // With nothing found the JSON form gives null, not an empty string, and keeps all three keys.
  EXPECT_EQ(run(cli.string() + " metadata --json '" + gif + "' 2>/dev/null", &status),
            "{\"title\":null,\"secret\":null,\"source\":null}\n");
  // The title search ends in an error for this GIF, as it offers no EXIF access. The command still
  // prints its answer, "(none)" for both, and exits with 0.
  EXPECT_EQ(run(cli.string() + " metadata '" + gif + "' 2>/dev/null", &status), "title: (none)\nsecret: (none)\n");
  EXPECT_EQ(status, 0);
}

#ifndef _WIN32
// An image's name and metadata are anyone's text: a CR/LF in an EXIF ImageDescription must
// not forge a line, nor an escape sequence in the name clear the screen or set the title,
// in the reader's printed lines or in the metadata command's.
TEST(MetadataReaderPrinting, ControlCharactersInNamesAndMetadataAreEscaped) {
  test::TempDir dir;
  const fs::path evil = dir / "a\x1b[2J\x1b]0;owned\x07.jpg";
  // This fixture has an EXIF block but no title of any kind, so the description written below is
  // the only one the search can find.
  fs::copy_file(metadata_fixture("exif_make_only.jpg"), evil);
  // EXIF text is read as Latin-1: the last byte is U+009B, the C1 form of ESC [.
  const std::string forged = "snow\r\nEnhanced image saved: x.jpg (format: JPEG)\x1b[1A\x9b";
  // What the reader should return: the same text, with the last byte turned from Latin-1 into the
  // two bytes that UTF-8 uses for U+009B.
  const std::string read = "snow\r\nEnhanced image saved: x.jpg (format: JPEG)\x1b[1A\xC2\x9B";
  int status = -1;
  // Single quotes carry the line break and the escape characters through the shell unchanged; this
  // works because neither text contains a single quote.
  run("exiftool -q -q -overwrite_original '-EXIF:ImageDescription=" + forged + "' '" + evil.string() + "'", &status);
  ASSERT_EQ(status, 0);

  std::ostringstream out;
  // The returned title keeps its control characters. Escaping belongs to printing, so a caller
  // that prints the title has to escape it itself, as the command does.
  EXPECT_EQ(extract_image_title_with_source(evil, out).title, read);
  const std::string cli = (test::binary_dir() / "tessaweave-cli").string();
  // Joins stderr to stdout, so the reader's lines and the command's own answer go through the same
  // checks.
  const std::string printed = run(cli + " metadata '" + evil.string() + "' 2>&1", &status);
  for (const std::string& text : {out.str(), printed}) {
    SCOPED_TRACE(text);
    for (const char c : text) {
      // Where char is signed, bytes from 0x80 up would be negative and fail the comparison with
      // 0x20, although they are ordinary parts of UTF-8 text.
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F)) << static_cast<int>(byte);
    }
    // Needs a check of its own: both bytes of U+009B in UTF-8 are above 0x7F and pass the test
    // byte by byte.
    EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos);
    EXPECT_NE(text.find("=== Extracting metadata from: " + escape_control_characters(evil.string()) + " ==="),
              std::string::npos);
    EXPECT_NE(text.find("Found EXIF title (ImageDescription): snow\\r\\nEnhanced image saved: x.jpg (format: "
                        "JPEG)\\x1B[1A\\u009B\n"),
              std::string::npos);
    // The forged message may appear inside a line but never at the start of one, where it would
    // look like a message of the program.
    EXPECT_EQ(text.find("\nEnhanced"), std::string::npos);
  }
  // Checked only for the command, since the reader does not print this line; the title goes out
  // escaped here too.
  EXPECT_NE(printed.find("title: " + escape_control_characters(read) + "\n"), std::string::npos);
}
#endif

}  // namespace
}  // namespace tessaweave
