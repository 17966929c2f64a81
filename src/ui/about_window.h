#pragma once
// The About dialog: the product texts in Arabic and English and the developer's channel
// link, which can be copied or opened in the web browser. Fixed size, scrolling content,
// modal for the whole application and transient for the main window; a new one per
// click, destroyed when closed. UI thread only.
#include <QDialog>

#include <string>

class QLabel;
class QScrollArea;
class QWidget;

namespace tessaweave {

class AboutWindow final : public QDialog {
  Q_OBJECT
 public:
  // `link` is the channel link without a scheme ("t.me/...").
  AboutWindow(QWidget* parent, std::string link);

  QScrollArea* main_frame() const { return main_frame_; }
  QLabel* tg_link_label() const { return tg_link_label_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Puts the link on the clipboard; also run by a left click on the link label.
  void _copy_telegram_link();
  // Opens "https://" + link in the web browser; copies the link when that fails.
  void _open_telegram();

  std::string link_;
  QScrollArea* main_frame_ = nullptr;
  QLabel* tg_link_label_ = nullptr;
};

}  // namespace tessaweave
