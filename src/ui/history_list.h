#pragma once
// The History window's list as the keyboard and a screen reader reach it. The arrow keys
// move the current row, which wears the focus ring; Enter runs the row's first action; the
// Menu key, Shift+F10 and a right click open a menu with all of the row's actions. A
// screen reader reads each row as its file name, outcome and time. UI thread only.
#include <QListView>
#include <QSortFilterProxyModel>

#include <functional>
#include <vector>

#include "ui/history_delegate.h"

class QMenu;

namespace tessaweave {

// One action of a row as the menu and the window's action buttons offer it.
struct HistoryRowAction {
  HistoryAction action;
  QString text;
  bool enabled;
};

// The text of an action, as the rows show it.
QString history_action_text(HistoryAction action);
// The actions of `entry` in the order they are offered: a failed edit's Try again first,
// then Restore original and Show in folder. Unavailable ones are listed, disabled.
std::vector<HistoryRowAction> history_row_actions(const HistoryEntry& entry);
// The first available of them; nullopt when none is.
std::optional<HistoryAction> history_first_action(const HistoryEntry& entry);
// How a screen reader names a row: "portrait.png, Failed: …, 14:02 · 3 s".
QString history_row_name(const HistoryEntry& entry);

// The failures-only filter, which also gives each row its accessible name.
class HistoryFilter final : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  QVariant data(const QModelIndex& index, int role) const override;
};

class HistoryList final : public QListView {
  Q_OBJECT
 public:
  using ActionHandler = std::function<void(const HistoryEntry&, HistoryAction)>;
  explicit HistoryList(ActionHandler on_action, QWidget* parent = nullptr);

  // The entry of the current row, or null.
  const HistoryEntry* current_entry() const;
  // The menu of the current row's actions, opened at `at` (global); returns once it closed.
  void open_menu(const QPoint& at);
  // The menu while it is open, for tests; null otherwise.
  QMenu* open_menu_now() const { return menu_; }
  void reset() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;

 private:
  void _start_from_first_row();

  ActionHandler on_action_;
  QMenu* menu_ = nullptr;
};

}  // namespace tessaweave
