#pragma once
// Stands in for the web browser: Qt hands it every https address it is asked to open
// (QDesktopServices::setUrlHandler(scheme, &recorder, "open")). In a header of its own so
// that moc's part is built beside the test rather than included into it.
#include <QList>
#include <QObject>
#include <QUrl>

namespace tessaweave::test {

class BrowserRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public Q_SLOTS:
  void open(const QUrl& url) { opened.push_back(url); }
};

}  // namespace tessaweave::test
