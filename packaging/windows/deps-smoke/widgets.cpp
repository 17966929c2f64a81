// Built only: a Widgets program with Exiv2 and curl links against the prefix.
#include <QApplication>
#include <QLabel>
#include <curl/curl.h>
#include <exiv2/exiv2.hpp>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel label(QString::fromStdString("Exiv2 " + Exiv2::versionString() + ", " + curl_version()));
  label.show();
  return app.exec();
}
