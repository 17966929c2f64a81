// Each library of the Windows prefix doing one real piece of work under Wine: a codec round
// trip, metadata written and read back, a digest, an HTTP exchange over loopback, ...
#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <cstring>
#include <curl/curl.h>
#include <exiv2/exiv2.hpp>
#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <harfbuzz/hb.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>
#include <openssl/evp.h>
#include <png.h>
#include <string>
#include <thread>
#include <turbojpeg.h>
#include <vector>
#include <webp/decode.h>
#include <webp/encode.h>
#include <zip.h>
#include <zlib.h>
#ifdef TW_SMOKE_QCORO
#include <QCoroTask>
#include <QCoroTimer>
#endif

namespace {

// Builds width x height pixels of three bytes each, with no padding between rows. The cast to
// unsigned char wraps modulo 256, so byte 36 is 252 and byte 37 is 259 - 256 = 3.
std::vector<unsigned char> gradient(int width, int height) {
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i * 7);
  return rgb;
}

}  // namespace

// JPEG is lossy, so the test checks return codes and the size in the header and leaves the pixel
// values alone.
TEST(Codecs, TurboJpegRoundTrip) {
  auto rgb = gradient(32, 16);
  tjhandle compressor = tjInitCompress();
  // A null pointer makes tjCompress2 allocate the output itself, which is why tjFree releases it
  // at the end.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // The pitch of 0 means tightly packed rows, here 32 * 3 = 96 bytes, as gradient lays them out.
  ASSERT_EQ(tjCompress2(compressor, rgb.data(), 32, 0, 16, TJPF_RGB, &jpeg, &size, TJSAMP_444, 90, 0), 0);
  tjDestroy(compressor);
  tjhandle decompressor = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  ASSERT_EQ(tjDecompressHeader3(decompressor, jpeg, size, &width, &height, &subsampling, &colorspace), 0);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 16);
  std::vector<unsigned char> back(rgb.size());
  EXPECT_EQ(tjDecompress2(decompressor, jpeg, size, back.data(), 32, 0, 16, TJPF_RGB, 0), 0);
  tjDestroy(decompressor);
  tjFree(jpeg);
}

// The lossless encoder has to give back the exact bytes, so this round trip can be compared with
// memcmp. The stride of 16 * 3 = 48 bytes is the full row.
TEST(Codecs, WebpRoundTripAndOtherCodecsAnswer) {
  auto rgb = gradient(16, 16);
  uint8_t* webp = nullptr;
  size_t size = WebPEncodeLosslessRGB(rgb.data(), 16, 16, 16 * 3, &webp);
  ASSERT_GT(size, 0u);
  int width = 0, height = 0;
  uint8_t* back = WebPDecodeRGB(webp, size, &width, &height);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::memcmp(back, rgb.data(), rgb.size()), 0);
  WebPFree(back);
  WebPFree(webp);

  // The functions answer for the linked library and the macros for the headers compiled against,
  // so a mix of two builds in the prefix fails here.
  EXPECT_STREQ(zlibVersion(), ZLIB_VERSION);
  EXPECT_EQ(png_access_version_number(), static_cast<png_uint_32>(PNG_LIBPNG_VER));
  EXPECT_NE(GifErrorString(D_GIF_ERR_NOT_GIF_FILE), nullptr);
}

// FreeType is only started and released. HarfBuzz gets text without a font: eight UTF-8 bytes must
// become four code points, and the right-to-left direction must follow from their script.
TEST(Text, FreeTypeAndHarfBuzzShape) {
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Done_FreeType(library);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", -1, 0, -1);  // Arabic
  // Until the properties are guessed or set, the buffer has no direction to compare.
  hb_buffer_guess_segment_properties(buffer);
  EXPECT_EQ(hb_buffer_get_direction(buffer), HB_DIRECTION_RTL);
  EXPECT_EQ(hb_buffer_get_length(buffer), 4u);
  hb_buffer_destroy(buffer);
}

// XMP goes through expat: written into a blank JPEG in memory, then read back.
TEST(Metadata, Exiv2WritesAndReadsXmp) {
  Exiv2::XmpParser::initialize();
  auto image = Exiv2::ImageFactory::create(Exiv2::ImageType::jpeg);
  ASSERT_TRUE(image.get());
  image->xmpData()["Xmp.dc.description"] = "make it blue";
  image->exifData()["Exif.Image.Artist"] = "smoke";
  image->writeMetadata();
  Exiv2::BasicIo& io = image->io();
  // Reading starts at the current position, so rewinding is needed to get the whole file.
  io.seek(0, Exiv2::BasicIo::beg);
  Exiv2::DataBuf bytes = io.read(static_cast<long>(io.size()));
  // The reopened image reads from this memory, so bytes has to stay alive as long as reread is
  // used.
  auto reread = Exiv2::ImageFactory::open(bytes.pData_, bytes.size_);
  reread->readMetadata();
  // A description is a language alternative in XMP: plain text is filed under x-default, and
  // toString prints that qualifier too.
  EXPECT_EQ(reread->xmpData()["Xmp.dc.description"].toString(), "lang=\"x-default\" make it blue");
  EXPECT_EQ(reread->exifData()["Exif.Image.Artist"].toString(), "smoke");
}

// The length 3 leaves out the closing NUL, which would change the digest. Only the first 4 of the
// 32 bytes are compared.
TEST(Crypto, OpenSslSha256) {
  unsigned char digest[32];
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest("abc", 3, digest, &length, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(fmt::format("{:02x}{:02x}{:02x}{:02x}", digest[0], digest[1], digest[2], digest[3]), "ba7816bf");
}

// curl (Schannel build) fetches from a cpp-httplib server on 127.0.0.1.
TEST(Http, CurlFetchesFromHttplibOnLoopback) {
  // ssl_version is null in a curl without TLS, and a std::string must not be built from null.
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  EXPECT_NE(std::string(info->ssl_version ? info->ssl_version : "").find("Schannel"), std::string::npos);

  httplib::Server server;
  server.Get("/ping",
             [](const httplib::Request&, httplib::Response& response) { response.set_content("pong", "text/plain"); });
  // Binding before the thread starts makes the port known in time for the URL. A failed bind ends
  // the test while no thread exists that would have to be joined.
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread thread([&] { server.listen_after_bind(); });

  CURL* curl = curl_easy_init();
  std::string body;
  std::string url = fmt::format("http://127.0.0.1:{}/ping", port);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // curl_easy_setopt is variadic, so the leading + is needed to pass a plain function pointer and
  // not a closure object. Returning fewer bytes than were offered would make curl abort the
  // transfer.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, n);
        return n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // The server thread returns only once the server is stopped, so joining first would wait
  // forever.
  server.stop();
  thread.join();
  EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
  EXPECT_EQ(body, "pong");
}

TEST(Archive, LibzipWritesAndReadsInMemory) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // Closing or discarding an archive drops one reference to its source. This extra one keeps the
  // written bytes for the second open, and zip_discard then drops the last.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  // libzip does not copy this text and reads it only in zip_close, so it must live until then.
  static const char text[] = "hello";
  zip_source_t* file = zip_source_buffer(archive, text, 5, 0);
  ASSERT_GE(zip_file_add(archive, "a.txt", file, 0), 0);
  ASSERT_EQ(zip_close(archive), 0);
  archive = zip_open_from_source(buffer, ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(zip_get_num_entries(archive, 0), 1);
  zip_discard(archive);
}

TEST(Text, FmtJsonAndCli11) {
  EXPECT_EQ(fmt::format("{:>4}", 7), "   7");
  EXPECT_EQ(nlohmann::json::parse(R"({"a":[1,2]})")["a"][1], 2);
  CLI::App app;
  int count = 0;
  app.add_option("-n", count);
  // The false says that the string starts with an argument and not with the program's name.
  app.parse("-n 5", false);
  EXPECT_EQ(count, 5);
}

// With sigma 1 the centre keeps about 0.16 of its weight, so 255 falls to about 41, and the
// neighbour in column 5 rises to about 25. The kernel reaches two pixels and the point lies four
// from each edge, so border handling plays no part.
TEST(Image, OpenCvBlurSpreadsAPoint) {
  cv::Mat point(9, 9, CV_8UC1, cv::Scalar(0));
  point.at<unsigned char>(4, 4) = 255;
  cv::Mat blurred;
  cv::GaussianBlur(point, blurred, cv::Size(5, 5), 1.0);
  EXPECT_LT(blurred.at<unsigned char>(4, 4), 255);
  EXPECT_GT(blurred.at<unsigned char>(4, 5), 0);
}

// The TLS plug-in is found in tls/ beside the program, as an installer lays it out.
TEST(Qt, NetworkHasSchannel) {
  EXPECT_EQ(QUrl("https://example.org/a b").toEncoded(), QByteArray("https://example.org/a%20b"));
  EXPECT_TRUE(QSslSocket::supportsSsl());
  EXPECT_EQ(QSslSocket::activeBackend(), QStringLiteral("schannel"));
}

#ifdef TW_SMOKE_QCORO
// The timer lives in the coroutine's frame, so it survives the suspension. waitFor runs an event
// loop until the task is done, without which the timer would not fire.
TEST(Qt, QCoroAwaitsATimer) {
  auto task = []() -> QCoro::Task<int> {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(10);
    co_await timer;
    co_return 42;
  };
  EXPECT_EQ(QCoro::waitFor(task()), 42);
}
#endif

// The application object comes first because Qt's plug-in search and event loop depend on it.
// curl's global setup runs before the tests, one of which starts a thread, and its cleanup after
// all of them.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  curl_global_cleanup();
  return status;
}
