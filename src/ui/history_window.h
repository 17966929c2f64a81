#pragma once
// The History window: every edit, newest first, with before and after thumbnails, and
// per entry "↩️ Restore original", "📂 Show in folder" and, for a failed edit,
// "🔁 Try again". Not modal; the main window keeps one and raises it on a second click.
// The same actions are real buttons under the list, for its current row, so that the
// keyboard and a screen reader reach them; Escape closes the window.
//
// New records appear as they are appended (a file watcher, no timer), added at the top
// of the list. Reading, decoding and the actions run on the loader's thread; the UI
// thread only lays out and paints. UI thread only.
#include <QWidget>

#include <memory>

#include "ui/history_delegate.h"
#include "ui/history_source.h"

class QCheckBox;
class QFileSystemWatcher;
class QLabel;
class QListView;
class QPushButton;

namespace tessaweave {

class ColorButton;
class HistoryFilter;
class HistoryList;
class HistoryLoader;
class HistoryModel;

class HistoryWindow final : public QWidget {
  Q_OBJECT
 public:
  HistoryWindow(HistorySource source, QWidget* parent = nullptr);
  ~HistoryWindow() override;

  // Scrolls entry `id` (a record's id, or a live entry's) into view, as soon as it is in
  // the list.
  void show_entry(const std::string& id);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend struct HistoryWindowTestAccess;

  void _on_records(std::vector<HistoryEntry> entries, bool reset);
  void _on_action(const HistoryEntry& entry, HistoryAction action);
  void _look_up(const HistoryEntry& entry);
  void _restore(const HistoryEntry& entry);
  void _try_again(const HistoryEntry& entry);
  void _show_details(const HistoryEntry& entry);
  void _show_larger(const HistoryEntry& entry, bool before);
  void _keep_scroll(int first, int count);
  void _set_status(const QString& text, bool error);
  void _update_counts();
  void _show_balance();
  void _watch();
  void _update_row_buttons();
  void _act_on_current(HistoryAction action);

  HistorySource source_;
  HistoryModel* model_ = nullptr;
  HistoryFilter* filter_ = nullptr;
  HistoryList* list_ = nullptr;
  ColorButton* restore_btn_ = nullptr;
  ColorButton* show_btn_ = nullptr;
  ColorButton* try_again_btn_ = nullptr;
  QLabel* empty_label_ = nullptr;
  QLabel* count_label_ = nullptr;
  QLabel* balance_label_ = nullptr;
  QCheckBox* failures_only_ = nullptr;
  QLabel* status_label_ = nullptr;
  QFileSystemWatcher* watcher_ = nullptr;
  bool loaded_ = false;
  bool counts_queued_ = false;
  std::string details_pending_;
  std::string shown_pending_;              // show_entry's id, until its row is there
  bool _scroll_to(const std::string& id);  // the entry whose details a click asked for
  std::unique_ptr<HistoryLoader> loader_;
};

// The widget tests' and the benchmark's way in; nothing in src/ uses it.
struct HistoryWindowTestAccess {
  static const HistoryModel& model(const HistoryWindow& w) { return *w.model_; }
  static QListView& list(const HistoryWindow& w);
  static QPushButton& restore_button(const HistoryWindow& w);
  static QPushButton& show_button(const HistoryWindow& w);
  static QPushButton& try_again_button(const HistoryWindow& w);
  static QLabel& empty_label(const HistoryWindow& w) { return *w.empty_label_; }
  static QLabel& status(const HistoryWindow& w) { return *w.status_label_; }
  static QLabel& counts(const HistoryWindow& w) { return *w.count_label_; }
  static QLabel& balance(const HistoryWindow& w) { return *w.balance_label_; }
  static const std::string& shown_pending(const HistoryWindow& w) { return w.shown_pending_; }
  static QCheckBox& failures_only(const HistoryWindow& w) { return *w.failures_only_; }
  static bool loaded(const HistoryWindow& w) { return w.loaded_; }
};

}  // namespace tessaweave
