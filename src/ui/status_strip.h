#pragma once
// The status strip along the window's foot: the monitoring state ("⭕ Stopped" or
// "🟢 Running"), the hint to stop the program while it is not in use (an Arabic
// sentence, right to left) and the count of new files since the start or the last
// Clear Log. UI thread only.
#include <QFrame>

class QLabel;

namespace tessaweave {

class StatusStrip final : public QFrame {
  Q_OBJECT
 public:
  explicit StatusStrip(QWidget* parent = nullptr);

  void set_running(bool running);
  // While running: the watch folder is gone and awaited ("🟡 Waiting for the folder"), or
  // watched again ("🟢 Running").
  void set_folder_gone(bool gone);
  void count_new_file();
  void reset_file_count();
  int file_count() const { return file_count_; }

 private:
  void _update_file_count();

  int file_count_ = 0;
  QLabel* status_label_ = nullptr;
  QLabel* file_count_label_ = nullptr;
};

}  // namespace tessaweave
