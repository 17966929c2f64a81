/*
 * Offers the actions of a History row without the need to hit its buttons: through a menu, through
 * Enter and through names for a screen reader. history_row_actions is the one source of what a row
 * offers and in which order; the menu and the first action are both derived from it. Key presses
 * and context menu requests end in open_menu, which works on the current row, so a row has to be
 * current before it is called. The first row is therefore made current whenever rows or focus
 * arrive and none is.
 */
#include "ui/history_list.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>

#include "ui/theme.h"

namespace tessaweave {

namespace {

// The actions a row has no button for; the buttons' texts are the rows' own
// (HistoryDelegate::button_text).
constexpr const char* kDetailsText = "Details…";
constexpr const char* kBeforeLargerText = "Before, larger";
constexpr const char* kAfterLargerText = "After, larger";

// The pointer is borrowed from the model and good only while the model keeps the entry.
// HistoryFilter passes this role through, so it works for filtered rows too.
const HistoryEntry* entry_at(const QModelIndex& index) {
  if (!index.isValid()) return nullptr;
  return reinterpret_cast<const HistoryEntry*>(index.data(HistoryModel::kEntryRole).value<quintptr>());
}

// A text without the signs in front of its first word ("❌ Failed" reads as "Failed").
QString without_leading_signs(const QString& text) {
  // Goes by UTF-16 units; both halves of an emoji's surrogate pair count as neither letter nor
  // number and are skipped. A text of signs alone comes back whole.
  qsizetype start = 0;
  while (start < text.size() && !text.at(start).isLetterOrNumber()) ++start;
  return start < text.size() ? text.mid(start) : text;
}

}  // namespace

QString history_action_text(HistoryAction action) {
  switch (action) {
    case HistoryAction::restore:
    case HistoryAction::show_in_folder:
    case HistoryAction::try_again:
      return HistoryDelegate::button_text(action);
    case HistoryAction::details:
      return QString::fromUtf8(kDetailsText);
    case HistoryAction::enlarge_before:
      return QString::fromUtf8(kBeforeLargerText);
    case HistoryAction::enlarge_after:
      return QString::fromUtf8(kAfterLargerText);
  }
  return {};
}

std::vector<HistoryRowAction> history_row_actions(const HistoryEntry& entry) {
  std::vector<HistoryRowAction> actions;
  const auto add = [&actions](HistoryAction action, bool enabled) {
    actions.push_back({action, history_action_text(action), enabled});
  };
  if (entry.failed()) add(HistoryAction::try_again, entry.can_try_again());
  // Must stay directly before the change of text below, which goes to the last action added.
  add(HistoryAction::restore, entry.can_restore());
  // A restore's own row undoes it, and says so.
  actions.back().text = HistoryDelegate::restore_text(entry);
  add(HistoryAction::show_in_folder, true);
  // What a click on the row's text and pictures opens, for the keyboard too.
  add(HistoryAction::details, true);
  add(HistoryAction::enlarge_before, true);
  add(HistoryAction::enlarge_after, true);
  return actions;
}

std::optional<HistoryAction> history_first_action(const HistoryEntry& entry) {
  // Show in folder is always enabled, so the search ends there at the latest: an entry that has
  // not failed and cannot be restored gives Show in folder.
  for (const auto& action : history_row_actions(entry)) {
    if (action.enabled) return action.action;
  }
  return std::nullopt;
}

QString history_row_name(const HistoryEntry& entry) {
  QStringList parts{entry.name, without_leading_signs(HistoryDelegate::outcome_text(entry))};
  // An empty time is left out, so that the name does not end in a stray comma.
  if (!entry.time.isEmpty()) parts << entry.time;
  return parts.join(QStringLiteral(", "));
}

QVariant HistoryFilter::data(const QModelIndex& index, int role) const {
  if (role == Qt::AccessibleTextRole || role == Qt::AccessibleDescriptionRole) {
    // entry_at comes back into this function with kEntryRole, which goes straight to the base
    // class, so the call does not repeat itself.
    const HistoryEntry* entry = entry_at(index);
    if (!entry) return {};
    if (role == Qt::AccessibleTextRole) return history_row_name(*entry);
    return entry->instruction;
  }
  return QSortFilterProxyModel::data(index, role);
}

HistoryList::HistoryList(ActionHandler on_action, QWidget* parent)
    : QListView(parent), on_action_(std::move(on_action)) {
  setFocusPolicy(Qt::StrongFocus);
}

const HistoryEntry* HistoryList::current_entry() const { return entry_at(currentIndex()); }

void HistoryList::open_menu(const QPoint& at) {
  const HistoryEntry* entry = current_entry();
  // exec below runs its own event loop, in which a second request can arrive; menu_ keeps it from
  // opening another menu.
  if (!entry || menu_) return;
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("history_row_menu"));
  menu.setAccessibleName(entry->name);
  const auto first = history_first_action(*entry);
  for (const auto& row_action : history_row_actions(*entry)) {
    QAction* item = menu.addAction(row_action.text);
    item->setEnabled(row_action.enabled);
    item->setData(static_cast<int>(row_action.action));
    // The default item is the action that Enter runs on the row.
    if (first == row_action.action) menu.setDefaultAction(item);
  }
  // Copied, because the entry may be replaced or gone by the time the menu closes.
  const std::string id = entry->record.id;
  menu_ = &menu;
  QPointer<HistoryList> self(this);
  QAction* chosen = menu.exec(at);
  if (!self) return;
  menu_ = nullptr;
  // The list may have changed while the menu was open: act on the row it was opened for.
  const HistoryEntry* now = current_entry();
  if (!chosen || !now || now->record.id != id || !on_action_) return;
  const auto action = static_cast<HistoryAction>(chosen->data().toInt());
  // Availability is worked out afresh from the entry as it is now, so an action that was enabled
  // when the menu opened does not run if it no longer is. Each action is listed once, so the
  // handler runs at most once.
  for (const auto& row_action : history_row_actions(*now)) {
    if (row_action.action == action && row_action.enabled) on_action_(*now, action);
  }
}

void HistoryList::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const bool menu_key = key == Qt::Key_Menu || (key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
  if (menu_key) {
    event->accept();
    const QRect row = visualRect(currentIndex());
    open_menu(viewport()->mapToGlobal(row.isValid() ? row.center() : QPoint(0, 0)));
    return;
  }
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    event->accept();
    if (const HistoryEntry* entry = current_entry(); entry && on_action_) {
      if (const auto first = history_first_action(*entry)) on_action_(*entry, *first);
    }
    return;
  }
  QListView::keyPressEvent(event);
}

void HistoryList::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  if (event->reason() == QContextMenuEvent::Mouse) {
    const QModelIndex index = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    // A right click below the last row opens nothing, rather than the menu of whichever row is
    // current.
    if (!index.isValid()) return;
    setCurrentIndex(index);
    open_menu(event->globalPos());
    return;
  }
  const QRect row = visualRect(currentIndex());
  open_menu(viewport()->mapToGlobal(row.isValid() ? row.center() : QPoint(0, 0)));
}

void HistoryList::focusInEvent(QFocusEvent* event) {
  QListView::focusInEvent(event);
  _start_from_first_row();
  // The focus ring is drawn only while the list has focus, so gaining and losing it both need a
  // repaint.
  viewport()->update();
}

// The rows are read on another thread and may arrive after the focus did (or the focus
// may come without its event, as under Wine): the first row is current as soon as any is.
void HistoryList::rowsInserted(const QModelIndex& parent, int start, int end) {
  QListView::rowsInserted(parent, start, end);
  _start_from_first_row();
}

void HistoryList::reset() {
  // The base class clears the current row, so the first row can only be chosen after it.
  QListView::reset();
  _start_from_first_row();
}

// The keyboard needs a row to start from.
void HistoryList::_start_from_first_row() {
  // A row that is already current stays so; rows arriving later do not move the user.
  if (!currentIndex().isValid() && model() && model()->rowCount() > 0) setCurrentIndex(model()->index(0, 0));
}

void HistoryList::focusOutEvent(QFocusEvent* event) {
  QListView::focusOutEvent(event);
  viewport()->update();
}

void HistoryList::paintEvent(QPaintEvent* event) {
  QListView::paintEvent(event);
  if (!hasFocus()) return;
  const QRect row = visualRect(currentIndex());
  if (!row.isValid()) return;
  // Opened after the base class has painted, so the ring lies over the rows. visualRect is in the
  // viewport's coordinates, hence a painter on the viewport.
  QPainter painter(viewport());
  theme::paint_focus_ring(painter, row, 4);
}

}  // namespace tessaweave
