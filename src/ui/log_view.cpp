/*
 * Appends coloured, time-stamped lines to a read-only text widget, writing each as two separately
 * formatted and tagged pieces at the end of the document.
 */
#include "ui/log_view.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTime>

#include "ui/theme.h"
#include "ui/widget_builders.h"

namespace tessaweave {

LogView::LogView(QWidget* parent) : QTextEdit(parent) {
  setObjectName(QStringLiteral("log_text"));
  setReadOnly(true);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WordWrap);
  setFont(theme::font(12));
}

void LogView::add_line(const std::string& message, const std::string& level) {
  // Inserting through a cursor works although the widget is read-only, because setReadOnly() stops
  // only the user's edits.
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat timestamp;
  timestamp.setForeground(QColor(theme::kMutedTextColor));
  timestamp.setProperty(kTagProperty, QStringLiteral("timestamp"));
  cursor.insertText(QStringLiteral("[%1] ").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))), timestamp);
  QTextCharFormat text;
  text.setForeground(theme::log_level_color(level));
  text.setProperty(kTagProperty, qs(level));
  // The newline ends this line, so the next call starts on a fresh one.
  cursor.insertText(qs(message) + QLatin1Char('\n'), text);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

}  // namespace tessaweave
