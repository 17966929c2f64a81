/*
 * Lets the user edit the code that the main window holds. The constructor copies the current code
 * into the field, and only _save_settings writes it back, so closing the dialog any other way
 * leaves the main window's code as it was. Saving trims the text, stores it, reports to the
 * console and the main window's log, and closes; an empty field is reported and the dialog stays
 * open. The parent is used without a null check, so it must be a live main window that outlasts
 * the dialog.
 */
#include "ui/settings_window.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <iostream>

#include "ui/color_button.h"
#include "ui/main_window.h"
#include "ui/theme.h"
#include "ui/toggle_switch.h"

namespace tessaweave {

namespace {

// Several of these texts hold emoji in UTF-8, so they must reach Qt through QString::fromUtf8;
// fromLatin1 would turn each byte into a character of its own.
constexpr const char* kWindowTitle = "⚙️ Settings";
constexpr const char* kHeading = "⚙️ Application Settings";
constexpr const char* kCodeSection = "Code Configuration:";
constexpr const char* kCodeLabel = "Code:";
constexpr const char* kCodePlaceholder = "Enter your Code here";
constexpr const char* kShowHide = "👁️ Show/Hide";
constexpr const char* kNotificationsSection = "Notifications:";
constexpr const char* kNotificationsSwitch = "Enable notifications";
constexpr const char* kSave = "💾 Save";
constexpr const char* kCancel = "❌ Cancel";
// Success has one text for the console and another for the log, while kEmptyCode serves both.
constexpr const char* kSavedPrinted = "✅ API Key saved";
constexpr const char* kSavedLog = "✅ API Key updated successfully!";
constexpr const char* kEmptyCode = "❌ API Key cannot be empty!";
constexpr const char* kCodeName = "Access code";
constexpr const char* kCodeDescription = "The code the edit service knows you by; hidden unless Show/Hide shows it";

QLabel* label(const char* text, int pixel_size, bool bold, QWidget* parent) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setFont(theme::font(pixel_size, bold));
  return l;
}

// The constructor casts the layout of the returned frame to QVBoxLayout without a check, so a
// different layout type here would break both sections. The object name is set before the style is
// built, because the style rule selects the frame by that name.
QFrame* section_frame(const char* name, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QString::fromLatin1(name));
  frame->setStyleSheet(theme::frame_style(frame->objectName(), theme::kFrameColor));
  auto* box = new QVBoxLayout(frame);
  box->setContentsMargins(10, 10, 10, 10);
  box->setSpacing(5);
  return frame;
}

}  // namespace

SettingsWindow::SettingsWindow(MainWindow* parent) : QDialog(parent), parent_(parent) {
  // Closing deletes the dialog, so it has to be created with new, and no pointer to it may be used
  // once it has been closed.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  resize(600, 500);
  // QDialog with a parent is transient for it; application-modal is the input grab.
  setWindowModality(Qt::ApplicationModal);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(20, 20, 20, 20);
  root->setSpacing(0);
  // Keeps the layout from imposing its own minimum size on the window, so the user can make the
  // dialog smaller than its contents ask for.
  root->setSizeConstraint(QLayout::SetNoConstraint);

  auto* heading = label(kHeading, 20, true, this);
  root->addWidget(heading, 0, Qt::AlignHCenter);
  root->addSpacing(35);

  auto* api_frame = section_frame("api_frame", this);
  auto* api = static_cast<QVBoxLayout*>(api_frame->layout());
  api->addWidget(label(kCodeSection, 14, true, api_frame));
  api->addWidget(label(kCodeLabel, 12, false, api_frame));
  api_key_entry_ = new QLineEdit(api_frame);
  api_key_entry_->setObjectName(QStringLiteral("api_key_entry"));
  api_key_entry_->setPlaceholderText(QString::fromUtf8(kCodePlaceholder));
  // This fits the opening width: 600 less the root margins of 20 on each side and the frame's
  // margins of 10 on each side leaves 540.
  api_key_entry_->setMinimumWidth(500);
  api_key_entry_->setEchoMode(QLineEdit::Password);
  api_key_entry_->setAccessibleName(QString::fromUtf8(kCodeName));
  api_key_entry_->setAccessibleDescription(QString::fromUtf8(kCodeDescription));
  // The dialog opens with the cursor in the code field, whoever gives the dialog the focus.
  setFocusProxy(api_key_entry_);
  api->addWidget(api_key_entry_);
  // The field starts with the stored code, still masked, so pressing Save without an edit stores
  // the same code again, apart from spaces at its ends.
  api_key_entry_->setText(QString::fromStdString(parent_->current_api_key()));
  auto* show_btn = new ColorButton(QString::fromUtf8(kShowHide), api_frame);
  show_btn->setObjectName(QStringLiteral("show_btn"));
  show_btn->set_fixed_size({100, theme::kButtonHeight});
  // A dialog makes its first auto-default button the default, which Return presses:
  // Show/Hide must answer only its own click.
  show_btn->setAutoDefault(false);
  connect(show_btn, &QPushButton::clicked, this, [this] { _toggle_api_key_visibility(); });
  api->addWidget(show_btn, 0, Qt::AlignLeft);
  root->addWidget(api_frame);
  root->addSpacing(30);

  auto* notification_frame = section_frame("notification_frame", this);
  auto* notifications = static_cast<QVBoxLayout*>(notification_frame->layout());
  notifications->addWidget(label(kNotificationsSection, 14, true, notification_frame));
  notification_switch_ = new ToggleSwitch(QString::fromUtf8(kNotificationsSwitch), notification_frame);
  notification_switch_->setObjectName(QStringLiteral("notification_switch"));
  notification_switch_->setFont(theme::font(13));
  notifications->addWidget(notification_switch_, 0, Qt::AlignLeft);
  // Switched on before the signal is connected, so the initial state does not count as a toggle by
  // the user.
  notification_switch_->setChecked(true);
  connect(notification_switch_, &QAbstractButton::toggled, this, [this] { _toggle_notifications(); });
  root->addWidget(notification_frame);
  root->addSpacing(20);

  auto* button_frame = new QWidget(this);
  auto* buttons = new QHBoxLayout(button_frame);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(20);
  auto* save_btn = new ColorButton(QString::fromUtf8(kSave), button_frame);
  save_btn->setObjectName(QStringLiteral("save_btn"));
  save_btn->set_fixed_size({150, theme::kButtonHeight});
  // None of the three buttons is auto-default, so moving the focus among them does not take the
  // default role away from Save.
  save_btn->setAutoDefault(false);
  save_btn->setDefault(true);  // Return in the Code field saves
  connect(save_btn, &QPushButton::clicked, this, [this] { _save_settings(); });
  buttons->addWidget(save_btn);
  auto* cancel_btn = new ColorButton(QString::fromUtf8(kCancel), button_frame);
  cancel_btn->setObjectName(QStringLiteral("cancel_btn"));
  cancel_btn->set_fixed_size({150, theme::kButtonHeight});
  cancel_btn->setAutoDefault(false);
  cancel_btn->set_colors(theme::kCloseColor, theme::kCloseHoverColor);
  // Cancel goes straight to close and never touches the main window; whatever was typed goes with
  // the dialog.
  connect(cancel_btn, &QPushButton::clicked, this, &QWidget::close);
  buttons->addWidget(cancel_btn);
  root->addWidget(button_frame, 0, Qt::AlignHCenter);
  root->addStretch(1);
}

// The field's echo mode is the only record of whether the code is shown, so there is no separate
// flag to keep in step. The text itself does not change.
void SettingsWindow::_toggle_api_key_visibility() {
  api_key_entry_->setEchoMode(api_key_entry_->echoMode() == QLineEdit::Password ? QLineEdit::Normal
                                                                                : QLineEdit::Password);
}

// The switch is shown on every time; whether notifications appear is the
// configuration's decision, not this dialog's.
void SettingsWindow::_toggle_notifications() {}

// Only white space at the ends is removed: "  ab c " is stored as "ab c", and a field of nothing
// but spaces counts as empty.
void SettingsWindow::_save_settings() {
  const QString code = api_key_entry_->text().trimmed();
  if (!code.isEmpty()) {
    parent_->set_current_api_key(code.toStdString());
    std::cout << kSavedPrinted << std::endl;
    parent_->_log_message(kSavedLog, "success");
    // Closing comes last because it sets off the deletion of the dialog; the code has been stored
    // and reported by then.
    close();
  } else {
    // The stored code stays as it was and the dialog remains open for another try.
    std::cout << kEmptyCode << std::endl;
    parent_->_log_message(kEmptyCode, "error");
  }
}

}  // namespace tessaweave
