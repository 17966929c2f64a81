#include "ui/about_window.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <iostream>
#include <stdexcept>

#include "ui/color_button.h"
#include "ui/theme.h"

namespace tessaweave {

namespace {

constexpr const char* kWindowTitle = "ℹ️ About Tessaweave";
constexpr const char* kTitle = "🎨 Tessaweave";
constexpr const char* kArabicDescription =
    "تيساويف او Tessaweave هو تطبيق احترافي يهدف الى تطوير خطوات المصمم أثناء التصميم من ناحية السرعة والأداء "
    "مدعوماً بتقنيات الذكاء الصناعي ليمنحك تجربة مفيدة";
constexpr const char* kEnglishDescription =
    "Tessaweave is a professional application designed to enhance the design workflow with cutting-edge AI "
    "technologies, providing increased speed and performance for designers.";
constexpr const char* kTelegramTitle = "📱 تابعنا على التلغرام";
constexpr const char* kTelegramDescription = "تابع مطور الأداة واحصل على خطط مدفوعة ومجانية من خلال قناة التلغرام";
constexpr const char* kCopy = "📋 Copy Telegram Link";
constexpr const char* kOpen = "🌐 Open in Browser";
constexpr const char* kClose = "❌ Close";
constexpr const char* kCopied = "✅ Telegram link copied to clipboard!";
constexpr const char* kCopyFailed = "❌ Failed to copy link: ";
constexpr const char* kOpenFailed = "❌ Failed to open link: ";
// Put in front of link_ for opening only; the label and the clipboard get the link without it.
constexpr const char* kScheme = "https://";
constexpr int kDividerLength = 70;
constexpr char16_t kDividerChar = u'\u2500';
constexpr int kWrapWidth = 580;

// The font goes through setFont and the colour through a style sheet, so a caller that later sets
// another style sheet on the label replaces the colour.
QLabel* label(const QString& text, const QFont& font, const QString& color, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  l->setStyleSheet(theme::text_color_style(color));
  return l;
}

// The height of a word-wrapped label depends on its width. Fixing the width first settles where
// the lines break, and returning the same label lets calls nest around label().
QLabel* wrapped(QLabel* l, Qt::Alignment alignment) {
  l->setWordWrap(true);
  l->setFixedWidth(kWrapWidth);
  l->setAlignment(alignment);
  return l;
}

// Keeps a coloured frame 10 px away from its neighbours on every side.
QWidget* holder(QWidget* frame) {
  // The frame needs a parent before this call, because the outer widget is created under that
  // parent. addWidget then moves the frame under the outer widget, so the caller has to place the
  // returned widget in its layout, not the frame.
  auto* outer = new QWidget(frame->parentWidget());
  auto* layout = new QVBoxLayout(outer);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->addWidget(frame);
  return outer;
}

QFrame* colored_frame(const char* name, const QString& color, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QString::fromLatin1(name));
  // The style is built from the object name, so the name has to be set first; in the reverse order
  // frame_style would receive an empty one.
  frame->setStyleSheet(theme::frame_style(frame->objectName(), color));
  return frame;
}

}  // namespace

AboutWindow::AboutWindow(QWidget* parent, std::string link) : QDialog(parent), link_(std::move(link)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  setFixedSize(650, 500);
  setWindowModality(Qt::ApplicationModal);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(20, 20, 20, 20);
  main_frame_ = new QScrollArea(this);
  main_frame_->setObjectName(QStringLiteral("main_frame"));
  main_frame_->setWidgetResizable(true);
  main_frame_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab moves between the buttons, which the area scrolls into view; the area itself
  // would take the focus without anything to show it.
  main_frame_->setFocusPolicy(Qt::NoFocus);
  main_frame_->setStyleSheet(theme::scroll_area_style(main_frame_->objectName(), theme::kFrameColor));
  root->addWidget(main_frame_);

  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("about_content"));
  content->setStyleSheet(theme::plain_background_style(content->objectName(), theme::kFrameColor));
  auto* box = new QVBoxLayout(content);
  box->setContentsMargins(0, 5, 0, 5);
  box->setSpacing(0);

  auto* title = label(QString::fromUtf8(kTitle), theme::font(24, true), theme::kAboutTitleColor, content);
  title->setObjectName(QStringLiteral("title_label"));
  box->addWidget(title, 0, Qt::AlignHCenter);
  box->addSpacing(15);

  auto* desc_frame = colored_frame("desc_frame", theme::gray(20).name(), content);
  auto* desc = new QVBoxLayout(desc_frame);
  desc->setContentsMargins(15, 15, 15, 15);
  auto* ar_label = wrapped(
      label(QString::fromUtf8(kArabicDescription), theme::font(13, true, "Arial"), theme::kArabicTextColor, desc_frame),
      Qt::AlignRight | Qt::AlignVCenter);
  ar_label->setObjectName(QStringLiteral("ar_label"));
  ar_label->setLayoutDirection(Qt::RightToLeft);
  desc->addWidget(ar_label, 0, Qt::AlignHCenter);
  box->addWidget(holder(desc_frame));
  const QString divider_text(kDividerLength, QChar(kDividerChar));
  auto add_divider = [&](const char* name) {
    auto* divider = label(divider_text, theme::font(13), theme::gray(50).name(), content);
    divider->setObjectName(QString::fromLatin1(name));
    box->addWidget(divider, 0, Qt::AlignHCenter);
    box->addSpacing(10);
  };
  add_divider("divider");

  auto* en_label =
      wrapped(label(QString::fromUtf8(kEnglishDescription), theme::font(11), theme::gray(60).name(), content),
              Qt::AlignLeft | Qt::AlignVCenter);
  en_label->setObjectName(QStringLiteral("en_label"));
  box->addWidget(en_label, 0, Qt::AlignHCenter);
  box->addSpacing(10);
  add_divider("divider2");

  box->addSpacing(5);
  auto* telegram_title =
      label(QString::fromUtf8(kTelegramTitle), theme::font(14, true, "Arial"), theme::kTelegramTitleColor, content);
  telegram_title->setObjectName(QStringLiteral("telegram_title"));
  box->addWidget(telegram_title, 0, Qt::AlignHCenter);
  box->addSpacing(5);
  auto* tg_desc = wrapped(
      label(QString::fromUtf8(kTelegramDescription), theme::font(12, true, "Arial"), theme::gray(70).name(), content),
      Qt::AlignCenter);
  tg_desc->setObjectName(QStringLiteral("tg_desc"));
  tg_desc->setLayoutDirection(Qt::RightToLeft);
  box->addWidget(tg_desc, 0, Qt::AlignHCenter);
  box->addSpacing(10);

  auto* tg_frame = colored_frame("tg_frame", theme::gray(20).name(), content);
  auto* tg = new QVBoxLayout(tg_frame);
  tg->setContentsMargins(15, 10, 15, 10);
  tg_link_label_ = label(QString::fromStdString(link_), theme::font(13, true), theme::kLinkColor, tg_frame);
  tg_link_label_->setObjectName(QStringLiteral("tg_link_label"));
  tg_link_label_->setCursor(Qt::PointingHandCursor);
  tg_link_label_->installEventFilter(this);
  tg->addWidget(tg_link_label_, 0, Qt::AlignHCenter);
  box->addWidget(holder(tg_frame));

  box->addSpacing(20);
  auto* button_frame = new QWidget(content);
  auto* buttons = new QHBoxLayout(button_frame);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(20);
  auto* copy_btn = new ColorButton(QString::fromUtf8(kCopy), button_frame);
  copy_btn->setObjectName(QStringLiteral("copy_btn"));
  copy_btn->set_fixed_size({200, theme::kButtonHeight});
  copy_btn->setAutoDefault(false);
  connect(copy_btn, &QPushButton::clicked, this, [this] { _copy_telegram_link(); });
  buttons->addStretch(1);
  buttons->addWidget(copy_btn);
  auto* open_btn = new ColorButton(QString::fromUtf8(kOpen), button_frame);
  open_btn->setObjectName(QStringLiteral("open_btn"));
  open_btn->set_fixed_size({200, theme::kButtonHeight});
  open_btn->setAutoDefault(false);
  open_btn->set_colors(theme::kOpenColor, theme::kOpenHoverColor);
  connect(open_btn, &QPushButton::clicked, this, [this] { _open_telegram(); });
  buttons->addWidget(open_btn);
  buttons->addStretch(1);
  box->addWidget(button_frame);
  box->addSpacing(20);

  auto* close_btn = new ColorButton(QString::fromUtf8(kClose), content);
  close_btn->setObjectName(QStringLiteral("close_btn"));
  close_btn->set_fixed_size({150, theme::kButtonHeight});
  close_btn->setAutoDefault(false);
  close_btn->set_colors(theme::kCloseColor, theme::kCloseHoverColor);
  connect(close_btn, &QPushButton::clicked, this, &QWidget::close);
  box->addWidget(close_btn, 0, Qt::AlignHCenter);
  box->addStretch(1);

  main_frame_->setWidget(content);
}

void AboutWindow::_copy_telegram_link() {
  // Both failures are thrown as exceptions so that they end in the single message of the catch
  // block. Callers get no result and cannot tell whether the copy worked.
  try {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) throw std::runtime_error("no clipboard is available");
    const QString text = QString::fromStdString(link_);
    // Clearing first gives the check below its meaning: if the same link were still there from an
    // earlier copy, a setText that had no effect would look like a success.
    clipboard->clear();
    clipboard->setText(text);
    // Lets pending clipboard events run before the text is read back. Other waiting events are
    // handled here too, and the code after this call uses only locals, not the dialog's members.
    QCoreApplication::processEvents();
    // Qt reports no failure of its own; a clipboard that did not take the text is one.
    if (clipboard->text() != text) throw std::runtime_error("the clipboard did not take the link");
    std::cout << kCopied << std::endl;
  } catch (const std::exception& e) {
    std::cout << kCopyFailed << e.what() << std::endl;
  }
}

// An empty error string stands for success. The browser is asked only when the strictly parsed
// address is valid, and a true result from openUrl means that the request was passed on, not that
// the page was shown.
void AboutWindow::_open_telegram() {
  const QString address = QString::fromLatin1(kScheme) + QString::fromStdString(link_);
  const QUrl url(address, QUrl::StrictMode);
  std::string error;
  if (!url.isValid()) {
    error = "not a valid web address: " + address.toStdString();
  } else if (!QDesktopServices::openUrl(url)) {
    error = "no web browser could be started for " + address.toStdString();
  }
  if (error.empty()) return;
  std::cout << kOpenFailed << error << std::endl;
  // Still gives the user the link to paste. This prints a second line with the outcome of the
  // copy, after the one about the failed opening.
  _copy_telegram_link();
}

bool AboutWindow::eventFilter(QObject* watched, QEvent* event) {
  // The order of the tests matters: the cast to QMouseEvent is valid only once the type is known
  // to be a mouse press. Returning true stops the press from reaching the label, while other
  // buttons and other events go on to QDialog.
  if (watched == tg_link_label_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    _copy_telegram_link();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace tessaweave
