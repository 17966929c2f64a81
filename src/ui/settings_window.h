#pragma once
// The Settings dialog: the access code, masked with "*" unless shown, and a
// notifications switch that changes nothing. Modal for the whole application and
// transient for the main window; a new one per click, destroyed when closed.
// UI thread only.
#include <QDialog>

class QLineEdit;
class QPushButton;

namespace tessaweave {

class MainWindow;
class ToggleSwitch;

class SettingsWindow final : public QDialog {
  Q_OBJECT
 public:
  explicit SettingsWindow(MainWindow* parent);

  QLineEdit* api_key_entry() const { return api_key_entry_; }
  ToggleSwitch* notification_switch() const { return notification_switch_; }

 private:
  void _toggle_api_key_visibility();
  void _toggle_notifications();
  void _save_settings();

  MainWindow* parent_;
  QLineEdit* api_key_entry_ = nullptr;
  ToggleSwitch* notification_switch_ = nullptr;
};

}  // namespace tessaweave
