/*
 * Paints the rows of the History list and maps clicks back onto them. Drawing and click handling
 * both fetch the entry as a pointer packed into the model's kEntryRole, and both take their
 * rectangles from layout, so a button is hit exactly where it was drawn. The static text functions
 * depend only on their argument, which lets the list reuse them for its menu and accessible names.
 * Clicks go out through on_action_, and rows not looked at yet are announced through
 * on_first_paint_ while they are painted.
 */
#include "ui/history_delegate.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QTextOption>

#include "ui/theme.h"

namespace tessaweave {

namespace {

// The entry's texts.
constexpr const char* kRestoreText = "↩️ Restore original";
constexpr const char* kUndoRestoreText = "↩️ Undo restore";
constexpr const char* kShowText = "📂 Show in folder";
constexpr const char* kTryAgainText = "🔁 Try again";
constexpr const char* kBeforeCaption = "Before";
constexpr const char* kAfterCaption = "After";
// outcome_text puts the record's format in place of the braces, so a format of PNG ends the text
// with "Saved as PNG".
constexpr const char* kSavedText = "✅ Saved as {}";
constexpr const char* kRestoredText = "↩️ Original restored";
constexpr const char* kChangedSince = " · changed since";
constexpr const char* kFileMissing = " · the file is gone";
constexpr const char* kSettlingText = "🕓 Waiting (settling)";
constexpr const char* kSendingText = "📤 Sending";
constexpr const char* kWaitingText = "⏳ Waiting for the service";
constexpr const char* kWritingText = "💾 Writing";
constexpr const char* kInWorkColor = "#64B5F6";
constexpr const char* kServiceSaid = "What was reported:";
constexpr const char* kNoResult = "—";
constexpr const char* kLoading = "…";

constexpr const char* kRowColor = "#2b2b2b";
constexpr const char* kRowAlternateColor = "#262626";
constexpr const char* kSeparatorColor = "#333333";
constexpr const char* kSlotColor = "#1e1e1e";
constexpr const char* kSlotBorderColor = "#404040";
constexpr const char* kSavedColor = "#4CAF50";
constexpr const char* kFailedColor = "#F44336";
constexpr const char* kRestoredColor = "#64B5F6";
constexpr const char* kDisabledButtonColor = "#3a3a3a";
constexpr const char* kDisabledTextColor = "#7a7a7a";

constexpr int kButtonWidth = 170;
// Three buttons of this height, 34 apart from top to top, end at 68 + 28 = 96, which is just
// kThumbnailSize; a taller button needs new offsets in layout.
constexpr int kButtonHeight = 28;

QString text_of(const char* utf8) { return QString::fromUtf8(utf8); }

// The kinds that only break, and a value outside the enum, get the cross after the switch.
const char* failure_mark(EditFailure kind) {
  switch (kind) {
    case EditFailure::timeout:
      return "⏱️";
    case EditFailure::no_connection:
      return "🔌";
    case EditFailure::no_access_code:
    case EditFailure::access_code_refused:
      return "🔑";
    case EditFailure::balance_used_up:
      return "💰";
    case EditFailure::refused:
      return "🚫";
    case EditFailure::download_failed:
      return "📥";
    case EditFailure::not_saved:
    case EditFailure::file_changed:
    case EditFailure::read_only:
      return "⚠️";
    case EditFailure::file_refused:
      return "🔗";
    case EditFailure::unreadable:
    case EditFailure::other:
      break;
  }
  return "❌";
}

// A live entry's start, and how long it has been in work or took.
QString live_time_text(const HistoryEntry& e) {
  const QDateTime started = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(e.record.started.time_since_epoch()).count());
  // Seconds as a double keep the fraction: 3240 ms is shown as 3.2 s.
  const double seconds = std::chrono::duration<double>(e.record.ended - e.record.started).count();
  return started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" · %1 s").arg(seconds, 0, 'f', 1);
}

// One line of text in `rect`: elided as `mode` says, laid out right to left when the
// text itself runs that way.
void draw_line(QPainter* p, const QRect& rect, const QString& text, const QFont& font, const QColor& color,
               Qt::TextElideMode mode) {
  p->setFont(font);
  p->setPen(color);
  const QString shown = QFontMetrics(font).elidedText(text, mode, rect.width());
  const bool rtl = text.isRightToLeft();
  // Absolute: a right-to-left text would otherwise mirror "right" back to the left.
  QTextOption option((rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::AlignAbsolute);
  option.setTextDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  option.setWrapMode(QTextOption::NoWrap);
  p->drawText(QRectF(rect), shown, option);
}

// The image is centred but not scaled to the slot, so it must already fit in logical pixels.
// empty_text appears only while the image is null.
void draw_slot(QPainter* p, const QRect& rect, const QImage& image, const QString& empty_text, const QString& caption,
               const QColor& empty_color) {
  p->setPen(QColor(kSlotBorderColor));
  p->setBrush(QColor(kSlotColor));
  // Moving the edges in by half a pixel puts the one-pixel border on pixel centres, so
  // antialiasing does not smear it over two.
  p->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  if (!image.isNull()) {
    // Counted in logical pixels: a 192 x 108 image with a device pixel ratio of 2 counts as 96 x
    // 54 and starts 21 below the top of a 96 slot.
    const QSizeF size = image.deviceIndependentSize();
    const QRectF target(rect.x() + (rect.width() - size.width()) / 2.0,
                        rect.y() + (rect.height() - size.height()) / 2.0, size.width(), size.height());
    p->drawImage(target, image);
  } else {
    p->setFont(theme::font(18));
    p->setPen(empty_color);
    p->drawText(rect, Qt::AlignCenter, empty_text);
  }
  // Drawn after the picture so that the caption lies over it. For a 96 slot QRect::bottom is y +
  // 95, so the band covers y + 80 to y + 94 and leaves the border visible.
  const QRect band(rect.x() + 1, rect.bottom() - 15, rect.width() - 2, 15);
  p->fillRect(band, QColor(0, 0, 0, 150));
  p->setFont(theme::font(10));
  p->setPen(QColor(theme::kPreviewTitleColor));
  p->drawText(band, Qt::AlignCenter, caption);
}

void draw_button(QPainter* p, const QRect& rect, const QString& text, bool enabled) {
  p->setPen(Qt::NoPen);
  p->setBrush(QColor(enabled ? theme::kButtonColor : kDisabledButtonColor));
  p->drawRoundedRect(QRectF(rect), 6, 6);
  p->setFont(theme::font(12));
  p->setPen(QColor(enabled ? theme::kTextColor : kDisabledTextColor));
  p->drawText(rect, Qt::AlignCenter, text);
}

}  // namespace

// For a row 600 wide at x 0 and 116 high, top is 10, the slots start at 10 and 114, the text at
// 224 and the buttons at 417.
HistoryDelegate::RowLayout HistoryDelegate::layout(const QRect& row) {
  RowLayout l;
  const int top = row.y() + (row.height() - kThumbnailSize) / 2;
  l.before = QRect(row.x() + 10, top, kThumbnailSize, kThumbnailSize);
  l.after = QRect(l.before.right() + 9, top, kThumbnailSize, kThumbnailSize);
  const int buttons_x = row.right() - 12 - kButtonWidth;
  l.restore = QRect(buttons_x, top, kButtonWidth, kButtonHeight);
  l.show = QRect(buttons_x, top + 34, kButtonWidth, kButtonHeight);
  l.try_again = QRect(buttons_x, top + 68, kButtonWidth, kButtonHeight);
  // The text gets what the slots and buttons leave over: the row's width less 423, so 177 of 600.
  // A row no wider than 423 leaves it no room.
  l.text = QRect(l.after.right() + 15, top, buttons_x - 16 - (l.after.right() + 15), kThumbnailSize);
  return l;
}

HistoryDelegate::HistoryDelegate(ActionHandler on_action, LookupHandler on_first_paint, QObject* parent)
    : QStyledItemDelegate(parent), on_action_(std::move(on_action)), on_first_paint_(std::move(on_first_paint)) {}

QString HistoryDelegate::outcome_text(const HistoryEntry& e) {
  const EditRecord& r = e.record;
  if (e.in_work()) {
    switch (e.state) {
      case ActivityState::settling:
        return text_of(kSettlingText);
      case ActivityState::sending:
        return text_of(kSendingText);
      case ActivityState::waiting_for_service:
        return text_of(kWaitingText);
      // While the entry counts as in work, these last states all read as writing; the record's
      // outcome is not used before that ends.
      case ActivityState::writing:
      case ActivityState::saved:
      case ActivityState::failed:
        return text_of(kWritingText);
    }
  }
  QString text;
  switch (r.outcome) {
    case EditOutcome::saved:
      text = text_of(kSavedText).replace(QStringLiteral("{}"), QString::fromStdString(r.format));
      break;
    case EditOutcome::restored:
      text = text_of(kRestoredText);
      break;
    case EditOutcome::failed: {
      // A failure recorded without a kind is described as other. The return below skips the
      // suffixes, so a failed row says nothing of the file's present state.
      const EditFailure kind = r.failure.value_or(EditFailure::other);
      return text_of(failure_mark(kind)) + QLatin1Char(' ') + QString::fromUtf8(explain(kind).sentence);
    }
  }
  if (e.file_now == FileNow::changed) text += text_of(kChangedSince);
  if (e.file_now == FileNow::missing) text += text_of(kFileMissing);
  return text;
}

QString HistoryDelegate::restore_text(const HistoryEntry& e) {
  // A restore's kept original is the version it replaced: putting it back undoes it.
  return text_of(e.record.outcome == EditOutcome::restored ? kUndoRestoreText : kRestoreText);
}

// Knows no entry, so restore always reads as Restore original here; restore_text picks the wording
// for a given row. Actions without a button give an empty string.
QString HistoryDelegate::button_text(HistoryAction action) {
  switch (action) {
    case HistoryAction::restore:
      return text_of(kRestoreText);
    case HistoryAction::show_in_folder:
      return text_of(kShowText);
    case HistoryAction::try_again:
      return text_of(kTryAgainText);
    case HistoryAction::details:
    case HistoryAction::enlarge_before:
    case HistoryAction::enlarge_after:
      break;
  }
  return {};
}

QString HistoryDelegate::details_text(const HistoryEntry& e) {
  QString text = e.folder + QStringLiteral("\n") + outcome_text(e);
  if (!e.record.message.empty()) {
    text +=
        QStringLiteral("\n\n") + text_of(kServiceSaid) + QLatin1Char('\n') + QString::fromStdString(e.record.message);
  }
  return text;
}

void HistoryDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* e = reinterpret_cast<const HistoryEntry*>(index.data(HistoryModel::kEntryRole).value<quintptr>());
  if (!e) return;
  // Requests a lookup only for rows that really get painted. paint does not set looked_at itself:
  // the handler has to see to that, or it is called again at each repaint. It must also leave the
  // entry in place, which is read to the end of paint.
  if (!e->looked_at && on_first_paint_) on_first_paint_(*e);
  // The view uses the same painter for its other rows; the restore at the end undoes the hints,
  // fonts, pens and brushes set here.
  p->save();
  p->setRenderHint(QPainter::Antialiasing, true);
  p->setRenderHint(QPainter::SmoothPixmapTransform, true);
  const QRect row = option.rect;
  p->fillRect(row, QColor(index.row() % 2 ? kRowAlternateColor : kRowColor));
  p->setPen(QColor(kSeparatorColor));
  p->drawLine(row.bottomLeft(), row.bottomRight());

  const RowLayout l = layout(row);
  const QColor muted(theme::kMutedTextColor);
  // A dash means there is no picture, dots that the lookup is still to come. A live entry's before
  // slot shows the dash at once.
  const QString pending = e->looked_up || e->live ? text_of(kNoResult) : text_of(kLoading);
  draw_slot(p, l.before, e->before, pending, text_of(kBeforeCaption), muted);
  const bool failed = e->failed();
  // Failed is asked first, as a failed edit has no result to wait for; a live entry that has not
  // failed may still get its picture.
  draw_slot(p, l.after, e->after,
            failed    ? QStringLiteral("❌")
            : e->live ? text_of(kLoading)
                      : pending,
            text_of(kAfterCaption), failed ? QColor(kFailedColor) : muted);

  const QColor text_color(theme::kTextColor);
  // The four lines take 2 to 24, 27 to 47, 50 to 70 and 73 to 93 of the text area's 96 pixels.
  QRect line(l.text.x(), l.text.y() + 2, l.text.width(), 22);
  draw_line(p, line, e->name, theme::font(15, true), text_color, Qt::ElideMiddle);
  line.translate(0, 25);
  line.setHeight(20);
  draw_line(p, line, e->instruction, theme::font(13), text_color, Qt::ElideRight);
  line.translate(0, 23);
  // in_work is asked first, as in outcome_text, so that the colour and the text of an unfinished
  // entry agree.
  const QColor outcome_color(e->in_work()                                 ? kInWorkColor
                             : failed                                     ? kFailedColor
                             : e->record.outcome == EditOutcome::restored ? kRestoredColor
                                                                          : kSavedColor);
  draw_line(p, line, outcome_text(*e), theme::font(13), outcome_color, Qt::ElideRight);
  line.translate(0, 23);
  draw_line(p, line, e->live ? live_time_text(*e) : e->time, theme::font(11), muted, Qt::ElideRight);

  draw_button(p, l.restore, restore_text(*e), e->can_restore());
  draw_button(p, l.show, text_of(kShowText), true);
  if (failed) draw_button(p, l.try_again, text_of(kTryAgainText), e->can_try_again());
  p->restore();
}

QSize HistoryDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {600, kRowHeight}; }

bool HistoryDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
  if (event->type() != QEvent::MouseButtonRelease) return false;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  const auto* e = reinterpret_cast<const HistoryEntry*>(index.data(HistoryModel::kEntryRole).value<quintptr>());
  if (!e || !on_action_) return false;
  const RowLayout l = layout(option.rect);
  const QPoint at = mouse->position().toPoint();
  // The rectangles do not overlap in a row of normal width, so one click runs one action. A click
  // on a greyed Restore button or an empty picture matches no branch and returns false; it does
  // not open the details.
  if (l.restore.contains(at) && e->can_restore()) {
    on_action_(*e, HistoryAction::restore);
  } else if (l.show.contains(at)) {
    on_action_(*e, HistoryAction::show_in_folder);
  } else if (l.try_again.contains(at) && e->can_try_again()) {
    on_action_(*e, HistoryAction::try_again);
  } else if (l.before.contains(at) && !e->before.isNull()) {
    on_action_(*e, HistoryAction::enlarge_before);
  } else if (l.after.contains(at) && !e->after.isNull()) {
    on_action_(*e, HistoryAction::enlarge_after);
  } else if (l.text.contains(at)) {
    on_action_(*e, HistoryAction::details);
  } else {
    return false;
  }
  return true;
}

}  // namespace tessaweave
