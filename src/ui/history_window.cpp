/*
 * Builds the History window and ties its parts together on the UI thread. Records read by the
 * loader's worker are posted to the model, a filter passes them on to the list, and the actions of
 * the list, its delegate and the buttons below meet in _on_action. Slow actions run on the worker
 * with copies of what they need; their results are posted back and find the row again by id,
 * because it may have changed or gone meanwhile. Changes seen by the file watcher and reports from
 * the activity object feed the same model.
 */
#include "ui/history_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QListView>
#include <QScrollBar>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QTimer>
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
constexpr const char* kCountText = "⏳ %1 in work · 🕓 %2 waiting · ❌ %3 failed today · ✅ %4 saved today";
constexpr const char* kBalanceText = "💰 %1 SAR at %2";
constexpr const char* kRestored = "↩️ Restored %1; the version it replaced is kept: restore it again to undo";
constexpr const char* kRestoreFailed = "❌ Could not restore %1: %2";
constexpr const char* kTriedAgain = "🔁 Trying %1 again";
constexpr const char* kChangedMeanwhile = "⚠️ %1 no longer holds what was sent; it is not tried again";
constexpr const char* kShowing = "📂 Showing %1";
constexpr const char* kListName = "Edits";
constexpr const char* kNoRowChosen = "No edit chosen";
constexpr const char* kBeforeTitle = "Before";
constexpr const char* kAfterTitle = "After";
constexpr int kLargerSize = 512;

constexpr const char* kStatusColor = "#AAAAAA";
constexpr const char* kErrorColor = "#F44336";

QString text_of(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

HistoryWindow::HistoryWindow(HistorySource source, QWidget* parent)
    : QWidget(parent, Qt::Window), source_(std::move(source)) {
  setObjectName(QStringLiteral("history_window"));
  setWindowTitle(text_of(kWindowTitle));
  // Closing deletes the window, so it has to be created with new and not used after close().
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
  balance_label_ = make_label(QString(), 12, false, "history_balance", this);
  balance_label_->setStyleSheet(theme::text_color_style(theme::kMutedTextColor));
  heading->addWidget(balance_label_);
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
    // The bool under kFailedRole is matched as text, so the pattern "true" keeps the failures, and
    // an empty pattern filters nothing out. The counts are refreshed because the empty message
    // depends on the filtered rows.
    filter_->setFilterFixedString(on ? QStringLiteral("true") : QString());
    _update_counts();
  });

  list_ = new HistoryList([this](const HistoryEntry& e, HistoryAction a) { _on_action(e, a); }, this);
  list_->setObjectName(QStringLiteral("history_list"));
  list_->setAccessibleName(text_of(kListName));
  list_->setModel(filter_);
  // Rows share one height, which _keep_scroll relies on as well when it turns rows into pixels.
  list_->setUniformItemSizes(true);
  // Nothing is ever selected, but the list still has a current row, and that is the one the
  // buttons below act on.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  // In this mode the bar's value is in pixels, which _keep_scroll needs: it adds row heights to
  // it.
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->verticalScrollBar()->setSingleStep(24);
  list_->setMouseTracking(true);
  list_->setStyleSheet(theme::plain_background_style(QStringLiteral("history_list"), theme::kFrameColor));
  list_->setItemDelegate(new HistoryDelegate([this](const HistoryEntry& e, HistoryAction a) { _on_action(e, a); },
                                             [this](const HistoryEntry& e) { _look_up(e); }, list_));
  column->addWidget(list_, 1);
  // A double-click anywhere on a row opens its folder; watched on the viewport itself, as
  // the clicks before it already went to the row's buttons and texts.
  list_->viewport()->installEventFilter(this);
  // Rows come in at the top: a list scrolled down keeps showing the rows it showed.
  connect(filter_, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) { _keep_scroll(first, last - first + 1); });
  // Removal passes a negative count, so the same sum moves the view the other way: rows 2 to 4
  // give -3.
  connect(filter_, &QAbstractItemModel::rowsRemoved, this,
          [this](const QModelIndex&, int first, int last) { _keep_scroll(first, -(last - first + 1)); });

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
  // setModel made this selection model, so the connection has to come after it; another setModel
  // later would leave it listening to the old one.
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
  // File names and error messages are shown here; as rich text, a name with angle brackets in it
  // could be read as markup.
  status_label_->setTextFormat(Qt::PlainText);
  status_label_->setMinimumHeight(20);
  column->addWidget(status_label_);

  // The filter was attached to the model earlier, so it has already taken in the rows when the
  // empty message asks for its row count.
  connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { _update_counts(); });
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { _update_counts(); });

  loader_ = std::make_unique<HistoryLoader>(
      this, source_.originals_folder,
      [this](std::vector<HistoryEntry> entries, bool reset) { _on_records(std::move(entries), reset); },
      [this](const std::string& id, QImage before, QImage after, FileNow now, bool original_exists) {
        // The loader was asked for pictures in device pixels; marking them with the ratio makes
        // them draw at their logical size instead of enlarged on a scaled screen.
        const qreal ratio = devicePixelRatioF();
        before.setDevicePixelRatio(ratio);
        after.setDevicePixelRatio(ratio);
        model_->update_entry(id, std::move(before), std::move(after), now, original_exists);
      });
  if (source_.activity) {
    for (const LiveActivity& live : source_.activity->entries()) model_->apply_live(live);
    connect(source_.activity, &HistoryActivity::changed, this, [this](const LiveActivity& live, bool) {
      model_->apply_live(live);
      // Reports come in bursts: counted once they have all been applied.
      if (counts_queued_) return;
      counts_queued_ = true;
      QTimer::singleShot(0, this, [this] {
        counts_queued_ = false;
        _update_counts();
      });
    });
    connect(source_.activity, &HistoryActivity::balance_reported, this, [this] { _show_balance(); });
    connect(source_.activity, &HistoryActivity::dropped, this, [this](const std::string& key) {
      model_->drop_live(key);
      _update_counts();
    });
    _show_balance();
  }
  watcher_ = new QFileSystemWatcher(this);
  connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] {
    // Watches are renewed before the read: the history file may have just appeared, or been
    // replaced and so lost its watch.
    _watch();
    loader_->read_new();
  });
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
    _watch();
    loader_->read_new();
  });
  // The watch starts before the first read, so a record written between the two is still reported
  // and leads to another read.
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
  // A folder that does not exist cannot be watched, so its parent is; when the folder is created,
  // directoryChanged calls this again and the folder itself is added.
  if (!std::filesystem::is_directory(folder, ec)) folder = folder.parent_path();
  const QStringList wanted{QString::fromStdString(utf8_from_path(folder)),
                           QString::fromStdString(utf8_from_path(file))};
  // Paths already watched are left out, and missing ones wait for a later call. `exists` reports
  // trouble through `ec` and returns false, so such a path is skipped without an exception.
  for (const QString& path : wanted) {
    if (!watcher_->files().contains(path) && !watcher_->directories().contains(path) &&
        std::filesystem::exists(path_from_utf8(path.toStdString()), ec)) {
      watcher_->addPath(path);
    }
  }
}

void HistoryWindow::_on_records(std::vector<HistoryEntry> entries, bool reset) {
  // Set even for an empty batch: from here on, an empty list means that there are no edits, not
  // that they are still being read.
  loaded_ = true;
  if (reset) {
    model_->reset_entries(std::move(entries));
  } else {
    model_->add_entries(std::move(entries));
  }
  _update_counts();
}

void HistoryWindow::_show_balance() {
  const std::optional<ReportedBalance>& balance = source_.activity->balance();
  if (!balance) return;
  const QDateTime at = QDateTime::fromSecsSinceEpoch(LiveActivity::Clock::to_time_t(balance->at));
  // Both values go into one arg call, so a percent sign with a digit in the reported text is not
  // taken for a placeholder.
  balance_label_->setText(
      text_of(kBalanceText).arg(QString::fromStdString(balance->text), at.toString(QStringLiteral("HH:mm"))));
}

void HistoryWindow::_update_counts() {
  const HistoryCounts counts = count_entries(*model_, EditRecord::Clock::now());
  count_label_->setText(
      text_of(kCountText).arg(counts.in_work).arg(counts.waiting).arg(counts.failed_today).arg(counts.saved_today));
  // The header counts the whole model, but the message depends on the filtered rows: ten saved
  // edits under the failures filter leave no rows and give the text for no failures.
  const bool empty = loaded_ && filter_->rowCount() == 0;
  empty_label_->setText(text_of(model_->rowCount() == 0 ? kEmptyText : kNoFailuresText));
  empty_label_->setVisible(empty);
}

// The buttons under the list act on its current row: each shows the row's action with its
// availability, and Try again only for a failed edit.
void HistoryWindow::_update_row_buttons() {
  const HistoryEntry* entry = list_->current_entry();
  const auto set = [entry](ColorButton* button, HistoryAction action) {
    // An action the row does not list hides its button; one it lists but cannot do now leaves the
    // button visible and disabled.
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
  // The mark records the request at once, not when the answer comes; forget_lookups takes it back
  // when the file has to be looked at again. A live entry gets it too, though the loader is not
  // asked.
  model_->mark_looked_at(entry.record.id);
  if (entry.live) return;  // its preview is its picture until its record comes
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
    case HistoryAction::details:
      // After the double-click time, so that a double-click opens only the folder.
      details_pending_ = entry.record.id;
      QTimer::singleShot(QApplication::doubleClickInterval(), this, [this, id = entry.record.id] {
        if (details_pending_ != id) return;
        details_pending_.clear();
        if (const HistoryEntry* e = model_->entry(id)) _show_details(*e);
      });
      break;
    case HistoryAction::enlarge_before:
    case HistoryAction::enlarge_after:
      _show_larger(entry, action == HistoryAction::enlarge_before);
      break;
  }
}

bool HistoryWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QModelIndex index = list_->indexAt(mouse->position().toPoint());
    // Outside the rows the index is invalid, its data converts to 0 and `e` is null, so a
    // double-click on empty space goes on to the list.
    const auto* e = reinterpret_cast<const HistoryEntry*>(index.data(HistoryModel::kEntryRole).value<quintptr>());
    if (mouse->button() == Qt::LeftButton && e) {
      // The first click may have queued the details dialog; clearing the id makes its timer do
      // nothing. Returning true keeps the double-click from the list itself.
      details_pending_.clear();
      _on_action(*e, HistoryAction::show_in_folder);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// An id without a row yet is remembered, and _keep_scroll tries it again as rows come and go; a
// newer request replaces an older one.
void HistoryWindow::show_entry(const std::string& id) { shown_pending_ = _scroll_to(id) ? std::string() : id; }

bool HistoryWindow::_scroll_to(const std::string& id) {
  const HistoryEntry* wanted = model_->entry(id);
  if (!wanted) return false;
  // Unchecking runs the toggled handler at once, so the filter has let the row back in before the
  // loop below looks for it.
  if (!wanted->failed() && failures_only_->isChecked()) failures_only_->setChecked(false);
  for (int row = 0; row < filter_->rowCount(); ++row) {
    const QModelIndex index = filter_->index(row, 0);
    if (reinterpret_cast<const HistoryEntry*>(index.data(HistoryModel::kEntryRole).value<quintptr>()) == wanted) {
      list_->scrollTo(index, QAbstractItemView::PositionAtTop);
      return true;
    }
  }
  return false;
}

void HistoryWindow::_keep_scroll(int first, int count) {
  if (!shown_pending_.empty() && _scroll_to(shown_pending_)) {
    shown_pending_.clear();
    return;
  }
  // For rows of 100 pixels and the bar at 250, two rows added at the top move it to 450, and one
  // removed there moves it to 150. Rows added at row 3 start at 300, below the view's upper edge,
  // and leave it alone.
  QScrollBar* bar = list_->verticalScrollBar();
  const int value = bar->value();
  // At the top the newest rows are what the user looks at; rows below the view move nothing.
  if (value == 0 || first * HistoryDelegate::kRowHeight > value) return;
  // Brings the bar's range up to date with the new rows first; setValue would cut off anything
  // beyond the old maximum.
  list_->doItemsLayout();
  bar->setValue(value + count * HistoryDelegate::kRowHeight);
}

void HistoryWindow::_show_details(const HistoryEntry& entry) {
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("history_details"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(entry.name);
  dialog->resize(560, 320);
  auto* column = new QVBoxLayout(dialog);
  auto* text = new QPlainTextEdit(HistoryDelegate::details_text(entry), dialog);
  text->setObjectName(QStringLiteral("history_details_text"));
  text->setReadOnly(true);
  text->setFont(theme::font(12));
  column->addWidget(text, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
  column->addWidget(buttons);
  dialog->show();
}

void HistoryWindow::_show_larger(const HistoryEntry& entry, bool before) {
  // Decoded again at the larger size on the worker; a live row's preview is all there is.
  const std::filesystem::path source = !before                                 ? entry.record.file
                                       : entry.live                            ? std::filesystem::path()
                                       : entry.original_exists                 ? entry.record.original
                                       : entry.file_now == FileNow::holds_sent ? entry.record.file
                                                                               : std::filesystem::path();
  // Shown when the source is empty or cannot be decoded; copied now, as the entry may be gone when
  // the worker gets to it.
  const QImage small = before ? entry.before : entry.after;
  const QString title = entry.name + QStringLiteral(" · ") + text_of(before ? kBeforeTitle : kAfterTitle);
  // In device pixels: at a ratio of 1.5 the picture is decoded to fit 768 by 768 and still shown
  // within 512.
  const int pixels = qRound(kLargerSize * devicePixelRatioF());
  loader_->run([this, source, small, title, pixels] {
    QImage image = source.empty() ? QImage() : HistoryLoader::thumbnail_of(source, pixels);
    if (image.isNull()) image = small;
    loader_->post([this, image, title] {
      auto* dialog = new QDialog(this);
      dialog->setObjectName(QStringLiteral("history_larger"));
      dialog->setAttribute(Qt::WA_DeleteOnClose);
      dialog->setWindowTitle(title);
      auto* column = new QVBoxLayout(dialog);
      auto* label = new QLabel(dialog);
      label->setObjectName(QStringLiteral("history_larger_image"));
      label->setAlignment(Qt::AlignCenter);
      // The pixmap is made here, on the UI thread, since QPixmap belongs to the GUI thread; the
      // worker handles only QImage.
      QPixmap pixmap = QPixmap::fromImage(image);
      pixmap.setDevicePixelRatio(devicePixelRatioF());
      label->setPixmap(pixmap);
      column->addWidget(label, 1);
      dialog->show();
    });
  });
}

void HistoryWindow::_restore(const HistoryEntry& entry) {
  // Marked busy before the task is queued, which turns can_restore and can_try_again off until the
  // posted answer clears it.
  model_->set_busy(entry.record.id, true);
  // The worker's tasks post back to the window itself: the loader may be going already.
  loader_->run([this, record = entry.record, name = entry.name, folder = source_.originals_folder] {
    QString error;
    // A failure is caught here and becomes the text for the status line; below, an empty text
    // stands for success.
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
          // The file's other rows are looked up again too, not just this one, since what they say
          // of its present content may no longer hold; this happens after a failure as well.
          model_->forget_lookups(file);
          if (error.isEmpty()) {
            _set_status(text_of(kRestored).arg(name), false);
          } else {
            _set_status(text_of(kRestoreFailed).arg(name, error), true);
          }
          // Asks right away, so showing a record added by the restore does not depend on the
          // watcher noticing it.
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
    // Called on the worker, which TryAgain allows. The record's id goes along as retry_of, by
    // which count_entries leaves this failure out once the new edit is saved.
    if (unchanged) try_again(record.file, record.instruction, record.instruction_source, record.id);
    QMetaObject::invokeMethod(
        this,
        [this, id = record.id, file = record.file, name, unchanged] {
          model_->set_busy(id, false);
          model_->forget_lookups(file);
          // A file that changed is reported in the error colour; the row is no longer busy either
          // way.
          _set_status(text_of(unchanged ? kTriedAgain : kChangedMeanwhile).arg(name), !unchanged);
        },
        Qt::QueuedConnection);
  });
}

void HistoryWindow::_set_status(const QString& text, bool error) {
  status_label_->setStyleSheet(theme::text_color_style(error ? kErrorColor : kStatusColor));
  status_label_->setText(text);
}

// These hand out references to the window's own widgets, good only while the window exists.
QListView& HistoryWindowTestAccess::list(const HistoryWindow& w) { return *w.list_; }
QPushButton& HistoryWindowTestAccess::restore_button(const HistoryWindow& w) { return *w.restore_btn_; }
QPushButton& HistoryWindowTestAccess::show_button(const HistoryWindow& w) { return *w.show_btn_; }
QPushButton& HistoryWindowTestAccess::try_again_button(const HistoryWindow& w) { return *w.try_again_btn_; }

}  // namespace tessaweave
