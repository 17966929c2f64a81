#pragma once
// The log view: read-only lines "[HH:MM:SS] message", the time in grey and the message in
// its level's colour ("success" green, "warning" amber, "error" red, any other white).
// Each piece carries a tag in its character format: "timestamp" for the time, the level
// for the message. Every new line scrolls the view to the end. UI thread only.
#include <QTextEdit>
#include <QTextFormat>
#include <string>

namespace tessaweave {

class LogView final : public QTextEdit {
  Q_OBJECT
 public:
  // The character-format property that holds a piece's tag.
  static constexpr int kTagProperty = QTextFormat::UserProperty + 1;

  explicit LogView(QWidget* parent = nullptr);

  void add_line(const std::string& message, const std::string& level);
};

}  // namespace tessaweave
