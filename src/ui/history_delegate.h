#pragma once
// Draws one History entry: before and after thumbnails side by side, the file name
// (elided in the middle), the instruction, the outcome with its reason, the time and
// duration, and the entry's buttons; and turns a click on a button into `on_action`, a
// click on the texts into the details view.
// Right-to-left texts (Arabic names and instructions) are laid out right to left. Sizes
// are in logical pixels, so the rows look the same at any scaling. UI thread only.
#include <QRect>
#include <QStyledItemDelegate>

#include <functional>

#include "ui/history_model.h"

namespace tessaweave {

enum class HistoryAction { restore, show_in_folder, try_again, details, enlarge_before, enlarge_after };

class HistoryDelegate final : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 116;
  static constexpr int kThumbnailSize = 96;

  // Where the parts of a row lie, for drawing and for clicks.
  struct RowLayout {
    QRect before, after, text, restore, show, try_again;
  };
  static RowLayout layout(const QRect& row);

  using ActionHandler = std::function<void(const HistoryEntry&, HistoryAction)>;
  using LookupHandler = std::function<void(const HistoryEntry&)>;
  HistoryDelegate(ActionHandler on_action, LookupHandler on_first_paint, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

  // The outcome line of an entry, as drawn: for a failure its plain sentence.
  static QString outcome_text(const HistoryEntry& entry);
  // Everything about the entry's outcome, the failure's whole text included: the row's
  // tooltip and its details view.
  static QString details_text(const HistoryEntry& entry);
  // The restore button's text: "↩️ Undo restore" on a restore's own entry.
  static QString restore_text(const HistoryEntry& entry);
  // The text of a row button's action, as the rows show it (restore, show, try again).
  static QString button_text(HistoryAction action);

 private:
  ActionHandler on_action_;
  LookupHandler on_first_paint_;
};

}  // namespace tessaweave
