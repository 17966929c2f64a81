#include "ui/history_window.h"

#include <QCheckBox>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QListView>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <string>
#include <system_error>
#include <vector>

#include "base/path_text.h"
#include "keeping/originals_store.h"
#include "keeping/restore_original.h"
#include "ui/color_button.h"
#include "ui/history_list.h"
#include "ui/history_loader.h"
#include "ui/history_model.h"
#include "ui/show_in_folder.h"
#include "ui/theme.h"
#include "ui/widget_builders.h"

namespace tessaweave {

namespace {

// The window's texts.
constexpr const char* kWindowTitle = "🕘 History";
constexpr const char* kEmptyText = "No edits yet";
constexpr const char* kNoFailuresText = "No failed edits";
constexpr const char* kFailuresOnlyText = "Failures only";
constexpr const char* kCountText = "%1 edits, %2 failed";
constexpr const char* kRestored = "↩️ Restored %1; the version it replaced is kept: restore it again to undo";
constexpr const char* kRestoreFailed = "❌ Could not restore %1: %2";
constexpr const char* kTriedAgain = "🔁 Trying %1 again";
constexpr const char* kChangedMeanwhile = "⚠️ %1 no longer holds what was sent; it is not tried again";
constexpr const char* kShowing = "📂 Showing %1";
constexpr const char* kListName = "Edits";
constexpr const char* kNoRowChosen = "No edit chosen";

constexpr const char* kStatusColor = "#AAAAAA";
constexpr const char* kErrorColor = "#F44336";

QString text_of(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

HistoryWindow::HistoryWindow(HistorySource source, QWidget* parent)
    : QWidget(parent, Qt::Window), source_(std::move(source)) {
  setObjectName(QStringLiteral("history_window"));
  setWindowTitle(text_of(kWindowTitle));
  setAttribute(Qt::WA_DeleteOnClose);
  resize(960, 640);
  setMinimumSize(720, 360);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(8);

  auto* heading = new QHBoxLayout;
  heading->addWidget(make_label(text_of(kWindowTitle), 20, true, "history_title", this));
  heading->addStretch(1);
  count_label_ = make_label(QString(), 12, false, "history_count", this);
  count_label_->setStyleSheet(theme::text_color_style(theme::kMutedTextColor));
  heading->addWidget(count_label_);
  heading->addSpacing(16);
  failures_only_ = new QCheckBox(text_of(kFailuresOnlyText), this);
  failures_only_->setObjectName(QStringLiteral("failures_only"));
  failures_only_->setFont(theme::font(13));
  heading->addWidget(failures_only_);
  column->addLayout(heading);

  model_ = new HistoryModel(this);
  filter_ = new HistoryFilter(this);
  filter_->setSourceModel(model_);
  filter_->setFilterRole(HistoryModel::kFailedRole);
  connect(failures_only_, &QCheckBox::toggled, this, [this](bool on) {
    filter_->setFilterFixedString(on ? QStringLiteral("true") : QString());
    _update_counts();
  });

  list_ = new HistoryList([this](const HistoryEntry& e, HistoryAction a) { _on_action(e, a); }, this);
  list_->setObjectName(QStringLiteral("history_list"));
  list_->setAccessibleName(text_of(kListName));
  list_->setModel(filter_);
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->verticalScrollBar()->setSingleStep(24);
  list_->setMouseTracking(true);
  list_->setStyleSheet(theme::plain_background_style(QStringLiteral("history_list"), theme::kFrameColor));
  list_->setItemDelegate(new HistoryDelegate([this](const HistoryEntry& e, HistoryAction a) { _on_action(e, a); },
                                             [this](const HistoryEntry& e) { _look_up(e); }, list_));
  column->addWidget(list_, 1);

  auto* row_buttons = new QHBoxLayout;
  row_buttons->setSpacing(10);
  const auto make_row_button = [this, row_buttons](const char* name, HistoryAction action) {
    auto* button = new ColorButton(history_action_text(action), this);
    button->setObjectName(QString::fromUtf8(name));
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, action] { _act_on_current(action); });
    row_buttons->addWidget(button);
    return button;
  };
  try_again_btn_ = make_row_button("history_try_again_btn", HistoryAction::try_again);
  restore_btn_ = make_row_button("history_restore_btn", HistoryAction::restore);
  show_btn_ = make_row_button("history_show_btn", HistoryAction::show_in_folder);
  row_buttons->addStretch(1);
  column->addLayout(row_buttons);
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { _update_row_buttons(); });
  connect(filter_, &QAbstractItemModel::dataChanged, this, [this] { _update_row_buttons(); });
  connect(filter_, &QAbstractItemModel::modelReset, this, [this] { _update_row_buttons(); });
  connect(filter_, &QAbstractItemModel::rowsInserted, this, [this] { _update_row_buttons(); });
  connect(filter_, &QAbstractItemModel::rowsRemoved, this, [this] { _update_row_buttons(); });
  auto* close_key = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(close_key, &QShortcut::activated, this, &QWidget::close);

  empty_label_ = make_label(text_of(kEmptyText), 18, false, "history_empty", list_->viewport());
  empty_label_->setAlignment(Qt::AlignCenter);
  empty_label_->setStyleSheet(theme::text_color_style(theme::kMutedTextColor));
  auto* empty_layout = new QVBoxLayout(list_->viewport());
  empty_layout->addWidget(empty_label_);
  empty_label_->hide();

  status_label_ = make_label(QString(), 12, false, "history_status", this);
  status_label_->setTextFormat(Qt::PlainText);
  status_label_->setMinimumHeight(20);
  column->addWidget(status_label_);

  connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { _update_counts(); });
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { _update_counts(); });

  loader_ = std::make_unique<HistoryLoader>(
      this, source_.originals_folder,
      [this](std::vector<HistoryEntry> entries, bool reset) { _on_records(std::move(entries), reset); },
      [this](const std::string& id, QImage before, QImage after, FileNow now, bool original_exists) {
        const qreal ratio = devicePixelRatioF();
        before.setDevicePixelRatio(ratio);
        after.setDevicePixelRatio(ratio);
        model_->update_entry(id, std::move(before), std::move(after), now, original_exists);
      });
  watcher_ = new QFileSystemWatcher(this);
  connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] {
    _watch();
    loader_->read_new();
  });
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
    _watch();
    loader_->read_new();
  });
  _watch();
  loader_->read_new();
  _update_counts();
  _update_row_buttons();
  setTabOrder(failures_only_, list_);
  setTabOrder(list_, try_again_btn_);
  setTabOrder(try_again_btn_, restore_btn_);
  setTabOrder(restore_btn_, show_btn_);
  list_->setFocus(Qt::OtherFocusReason);
}

HistoryWindow::~HistoryWindow() {
  // Its thread posts to this window: stopped before anything it reaches goes.
  loader_.reset();
}

void HistoryWindow::_watch() {
  if (source_.originals_folder.empty()) return;
  // The folder until the file exists (its first record), then the file as well; a sweep
  // replaces the file, which ends its watch.
  const std::filesystem::path file = EditHistory(source_.originals_folder).file();
  std::error_code ec;
  std::filesystem::path folder = source_.originals_folder;
  if (!std::filesystem::is_directory(folder, ec)) folder = folder.parent_path();
  const QStringList wanted{QString::fromStdString(utf8_from_path(folder)),
                           QString::fromStdString(utf8_from_path(file))};
  for (const QString& path : wanted) {
    if (!watcher_->files().contains(path) && !watcher_->directories().contains(path) &&
        std::filesystem::exists(path_from_utf8(path.toStdString()), ec)) {
      watcher_->addPath(path);
    }
  }
}

void HistoryWindow::_on_records(std::vector<HistoryEntry> entries, bool reset) {
  loaded_ = true;
  if (reset) {
    model_->reset_entries(std::move(entries));
  } else {
    model_->add_entries(std::move(entries));
  }
  _update_counts();
}

void HistoryWindow::_update_counts() {
  const int failed = [this] {
    int n = 0;
    for (int row = 0; row < model_->rowCount(); ++row) n += model_->index(row).data(HistoryModel::kFailedRole).toBool();
    return n;
  }();
  count_label_->setText(text_of(kCountText).arg(model_->rowCount()).arg(failed));
  const bool empty = loaded_ && filter_->rowCount() == 0;
  empty_label_->setText(text_of(model_->rowCount() == 0 ? kEmptyText : kNoFailuresText));
  empty_label_->setVisible(empty);
}

// The buttons under the list act on its current row: each shows the row's action with its
// availability, and Try again only for a failed edit.
void HistoryWindow::_update_row_buttons() {
  const HistoryEntry* entry = list_->current_entry();
  const auto set = [entry](ColorButton* button, HistoryAction action) {
    bool listed = false;
    bool enabled = false;
    if (entry) {
      for (const auto& row_action : history_row_actions(*entry)) {
        if (row_action.action != action) continue;
        listed = true;
        enabled = row_action.enabled;
      }
    }
    button->setEnabled(enabled);
    // Without a row the buttons stay, disabled.
    button->setVisible(!entry || listed);
    button->setAccessibleDescription(entry ? history_row_name(*entry) : text_of(kNoRowChosen));
  };
  set(try_again_btn_, HistoryAction::try_again);
  set(restore_btn_, HistoryAction::restore);
  set(show_btn_, HistoryAction::show_in_folder);
}

void HistoryWindow::_act_on_current(HistoryAction action) {
  const HistoryEntry* entry = list_->current_entry();
  if (!entry) return;
  for (const auto& row_action : history_row_actions(*entry)) {
    if (row_action.action == action && row_action.enabled) _on_action(*entry, action);
  }
}

void HistoryWindow::_look_up(const HistoryEntry& entry) {
  model_->mark_looked_at(entry.record.id);
  loader_->look_up(entry.record, qRound(HistoryDelegate::kThumbnailSize * devicePixelRatioF()));
}

void HistoryWindow::_on_action(const HistoryEntry& entry, HistoryAction action) {
  switch (action) {
    case HistoryAction::restore:
      _restore(entry);
      break;
    case HistoryAction::show_in_folder:
      show_in_folder(entry.record.file, this);
      _set_status(text_of(kShowing).arg(entry.name), false);
      break;
    case HistoryAction::try_again:
      _try_again(entry);
      break;
  }
}

void HistoryWindow::_restore(const HistoryEntry& entry) {
  model_->set_busy(entry.record.id, true);
  // The worker's tasks post back to the window itself: the loader may be going already.
  loader_->run([this, record = entry.record, name = entry.name, folder = source_.originals_folder] {
    QString error;
    try {
      // Only over what this record says was written there: the record is not trusted
      // to name a file of its own choosing.
      std::vector<std::string> written;
      for (const std::string& digest : {record.result_digest, record.sent_digest}) {
        if (!digest.empty()) written.push_back(digest);
      }
      restore_original(OriginalsStore(folder), record.file, record.original, written);
    } catch (const std::exception& e) {
      error = QString::fromStdString(e.what());
    }
    QMetaObject::invokeMethod(
        this,
        [this, id = record.id, file = record.file, name, error] {
          model_->set_busy(id, false);
          model_->forget_lookups(file);
          if (error.isEmpty()) {
            _set_status(text_of(kRestored).arg(name), false);
          } else {
            _set_status(text_of(kRestoreFailed).arg(name, error), true);
          }
          loader_->read_new();
        },
        Qt::QueuedConnection);
  });
}

void HistoryWindow::_try_again(const HistoryEntry& entry) {
  if (!source_.try_again) return;
  model_->set_busy(entry.record.id, true);
  loader_->run([this, record = entry.record, name = entry.name, try_again = source_.try_again] {
    // Only while the file still holds what was sent: anything newer is the user's.
    const bool unchanged = file_digest(record.file) == record.sent_digest;
    if (unchanged) try_again(record.file, record.instruction, record.instruction_source, record.id);
    QMetaObject::invokeMethod(
        this,
        [this, id = record.id, file = record.file, name, unchanged] {
          model_->set_busy(id, false);
          model_->forget_lookups(file);
          _set_status(text_of(unchanged ? kTriedAgain : kChangedMeanwhile).arg(name), !unchanged);
        },
        Qt::QueuedConnection);
  });
}

void HistoryWindow::_set_status(const QString& text, bool error) {
  status_label_->setStyleSheet(theme::text_color_style(error ? kErrorColor : kStatusColor));
  status_label_->setText(text);
}

QListView& HistoryWindowTestAccess::list(const HistoryWindow& w) { return *w.list_; }
QPushButton& HistoryWindowTestAccess::restore_button(const HistoryWindow& w) { return *w.restore_btn_; }
QPushButton& HistoryWindowTestAccess::show_button(const HistoryWindow& w) { return *w.show_btn_; }
QPushButton& HistoryWindowTestAccess::try_again_button(const HistoryWindow& w) { return *w.try_again_btn_; }

}  // namespace tessaweave
