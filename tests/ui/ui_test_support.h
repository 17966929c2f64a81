#pragma once
// Helpers shared by the widget tests: a clock for heartbeat repaints that only moves
// when the test says so, and reading back a log view, the window's or one of its own.
#include <QColor>
#include <QCoreApplication>
#include <QSize>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "ui/log_view.h"
#include "ui/main_window.h"
#include "ui/progress_panel.h"

// Sizes as "WxH" in failure messages.
inline void PrintTo(const QSize& size, std::ostream* os) { *os << size.width() << "x" << size.height(); }

namespace tessaweave::test {

class ManualClock {
 public:
  ProgressPanel::Scheduler scheduler() {
    return [this](int delay_ms, std::function<void()> action) { due_.emplace(now_ + delay_ms, std::move(action)); };
  }
  // Runs every action that falls due within the next `ms`, in time order.
  void advance(int ms) {
    const int end = now_ + ms;
    while (!due_.empty() && due_.begin()->first <= end) {
      auto it = due_.begin();
      now_ = it->first;
      auto action = std::move(it->second);
      due_.erase(it);
      action();
    }
    now_ = end;
  }
  std::size_t pending() const { return due_.size(); }

 private:
  int now_ = 0;
  std::multimap<int, std::function<void()>> due_;
};

// One piece of the log view with its colour and tag.
struct LogPiece {
  QString text;
  QString color;
  QString tag;
};

inline std::vector<LogPiece> log_pieces(const QTextEdit& log) {
  std::vector<LogPiece> pieces;
  for (QTextBlock block = log.document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const auto fragment = it.fragment();
      pieces.push_back({fragment.text(), fragment.charFormat().foreground().color().name(QColor::HexRgb).toUpper(),
                        fragment.charFormat().property(LogView::kTagProperty).toString()});
    }
  }
  return pieces;
}

// The log view's lines without their "[HH:MM:SS] " prefix.
inline std::vector<std::string> log_messages(const QTextEdit& log) {
  std::vector<std::string> lines;
  for (const QString& line : log.toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    lines.push_back(line.mid(11).toStdString());
  }
  return lines;
}

inline const QTextEdit& window_log(const MainWindow& window) {
  return *window.findChild<QTextEdit*>(QStringLiteral("log_text"));
}
inline std::vector<LogPiece> log_pieces(const MainWindow& window) { return log_pieces(window_log(window)); }
inline std::vector<std::string> log_messages(const MainWindow& window) { return log_messages(window_log(window)); }

inline void process_events() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

}  // namespace tessaweave::test
