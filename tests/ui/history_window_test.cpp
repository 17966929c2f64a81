// The History window on real files: a history with kept originals and images on the
// disk, read by the window's own thread; entries, their states and buttons; clicks on
// Restore original and Try again; the failures-only filter and the empty state; new
// records while the window is open; the button in the main window's heading row.
#include "ui/history_window.h"

#include <QCheckBox>
#include <QDialog>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/path_text.h"
#include "keeping/edit_history.h"
#include "keeping/originals_store.h"
#include "platform/environment.h"
#include "support/test_support.h"
#include "ui/history_model.h"
#include "ui/main_window.h"
#include "ui/ui_test_support.h"
#include "edit_service.h"
#include "pipeline/edit_job_registry.h"
#include "pipeline/image_intake.h"

namespace tessaweave {
namespace {

using Access = HistoryWindowTestAccess;
using namespace std::chrono_literals;

using test::bytes_of;

// The temporary stream closes at the end of the statement, so the content is complete for the next
// reader. Opening truncates, so a test can replace a file's content by writing it again; binary
// mode keeps newline translation out of the image bytes.
void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct TryAgainCall {
  std::filesystem::path file;
  std::string instruction, source, retry_of;
};

class HistoryWindowTest : public ::testing::Test {
 protected:
  HistoryWindowTest() : store_(originals_) {}

  // An edit of `name` that wrote `result` over `before`, kept as its original.
  EditRecord saved(const std::string& name, const std::string& before, const std::string& result) {
    const auto file = dir_.path() / name;
    // The file already holds the result when the original is kept: keep() is handed the old
    // content as bytes, so `before` never has to be on the disk under this name.
    write(file, result);
    const KeptOriginal kept = store_.keep(file, bytes_of(before));
    EditRecord r = base_record(file);
    r.outcome = EditOutcome::saved;
    r.format = "PNG";
    r.original = kept.stored;
    r.sent_digest = content_digest(bytes_of(before));
    // The file's present state is judged by these digests: content equal to the result shows as
    // holds_result, content matching neither digest shows as changed.
    r.result_digest = content_digest(bytes_of(result));
    return r;
  }

  // A refused edit of `name`, which holds `bytes` as it was sent.
  EditRecord refused(const std::string& name, const std::string& bytes) {
    const auto file = dir_.path() / name;
    write(file, bytes);
    EditRecord r = base_record(file);
    r.outcome = EditOutcome::failed;
    r.failure = EditFailure::balance_used_up;
    r.message = "API Error (INSUFFICIENT_BALANCE): Insufficient balance";
    r.sent_digest = content_digest(bytes_of(bytes));
    return r;
  }

  EditRecord base_record(const std::filesystem::path& file) {
    EditRecord r;
    // Each record starts a second after the one before: the first about nine seconds ago, the
    // second about eight. Without the counter, records made in quick succession would differ by
    // almost nothing, and the newest-first checks would hang on that.
    r.started = EditRecord::Clock::now() - 10s + std::chrono::seconds(++count_);
    r.ended = r.started + 1200ms;
    // The id is made from the start time, so `started` has to be set first.
    r.id = EditRecord::new_id(r.started);
    r.file = file;
    r.instruction = "make it greyscale";
    r.instruction_source = "description";
    return r;
  }

  // The record is written through a separate EditHistory on the same folder, so an open window is
  // not told of it and has to notice it.
  void append(const EditRecord& r) { EditHistory(originals_).append(r); }

  // Returns once the window is exposed and its list is loaded. File states and thumbnails may
  // still be missing then, so tests that need them wait for all_looked_up() too. The checks are
  // EXPECTs because ASSERT needs a function that returns void.
  std::unique_ptr<HistoryWindow> open() {
    HistorySource source{originals_, [this](const std::filesystem::path& f, const std::string& i, const std::string& s,
                                            const std::string& id) {
                           // The lock guards tried_ on whatever thread the window calls back;
                           // readers take the same mutex. The callback captures the fixture, so
                           // the window must not outlive it.
                           std::lock_guard lock(mutex_);
                           tried_.push_back({f, i, s, id});
                         }};
    auto window = std::make_unique<HistoryWindow>(source);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Access::loaded(*window); }, 5000));
    return window;
  }

  // The model hands out the entry's address as an integer in a variant. The pointer is borrowed,
  // so fetch it again after rows arrive or the filter changes. An invalid index gives an empty
  // variant, which becomes a null pointer.
  static const HistoryEntry* entry(const HistoryWindow& w, int row) {
    const QModelIndex index = Access::list(w).model()->index(row, 0);
    return reinterpret_cast<const HistoryEntry*>(index.data(HistoryModel::kEntryRole).value<quintptr>());
  }
  // Counts the rows left after the failures-only filter; Access::model(w).size() also counts the
  // records that the filter hides.
  static int rows(const HistoryWindow& w) { return Access::list(w).model()->rowCount(); }
  // True for an empty list as well, so it does not show that records have arrived.
  static bool all_looked_up(const HistoryWindow& w) {
    for (int row = 0; row < rows(w); ++row) {
      if (!entry(w, row)->looked_up) return false;
    }
    return true;
  }
  // The buttons are areas within a row, not widgets. Their rectangles come from the delegate's own
  // layout of the row, and the click goes to the viewport, whose coordinates visualRect() uses.
  static void click(HistoryWindow& w, int row, HistoryAction action) {
    QListView& list = Access::list(w);
    const auto l = HistoryDelegate::layout(list.visualRect(list.model()->index(row, 0)));
    const QRect target = action == HistoryAction::restore     ? l.restore
                         : action == HistoryAction::try_again ? l.try_again
                                                              : l.show;
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, target.center());
  }

  // Declaration order counts: originals_ is built from dir_ and store_ from originals_, so moving
  // a later one up would read a member not yet constructed.
  test::TempDir dir_;
  std::filesystem::path originals_ = dir_.path() / "originals";
  OriginalsStore store_;
  int count_ = 0;
  std::mutex mutex_;
  std::vector<TryAgainCall> tried_;
};

TEST_F(HistoryWindowTest, EntriesNewestFirstWithTheirStatesThumbnailsAndButtons) {
  const std::string photo = test::read_file(test::pipeline_fixture("photo_titled.jpg"));
  const std::string red = test::read_file(test::pipeline_fixture("result_red.png"));
  const std::string plain = test::read_file(test::pipeline_fixture("plain.png"));
  append(saved("kept.jpg", photo, red));
  const EditRecord changed = saved("changed.png", plain, red);
  append(changed);
  write(changed.file, plain + "x");  // the user saved another version since
  append(refused("refused.png", plain));
  const EditRecord moved_on = refused("moved_on.png", plain);
  append(moved_on);
  write(moved_on.file, red);

  auto w = open();
  ASSERT_EQ(rows(*w), 4);
  ASSERT_TRUE(QTest::qWaitFor([&] { return all_looked_up(*w); }, 10000));
  std::vector<QString> names;
  for (int row = 0; row < 4; ++row) names.push_back(entry(*w, row)->name);
  EXPECT_EQ(names, (std::vector<QString>{"moved_on.png", "refused.png", "changed.png", "kept.jpg"}));

  const HistoryEntry& kept = *entry(*w, 3);
  EXPECT_EQ(kept.file_now, FileNow::holds_result);
  EXPECT_TRUE(kept.can_restore());
  EXPECT_FALSE(kept.before.isNull());
  EXPECT_FALSE(kept.after.isNull());
  EXPECT_NE(kept.before.pixel(kept.before.width() / 2, kept.before.height() / 2),
            kept.after.pixel(kept.after.width() / 2, kept.after.height() / 2));
  // Thumbnails keep the picture's shape: the 4:3 photo is not squeezed into a square
  // (nor enlarged: it is smaller than the slot).
  EXPECT_EQ(kept.before.width() * 3, kept.before.height() * 4);
  EXPECT_LE(kept.before.width(), HistoryDelegate::kThumbnailSize);
  EXPECT_EQ(HistoryDelegate::outcome_text(kept), QString::fromUtf8("✅ Saved as PNG"));

  const HistoryEntry& changed_entry = *entry(*w, 2);
  EXPECT_EQ(changed_entry.file_now, FileNow::changed);
  EXPECT_EQ(HistoryDelegate::outcome_text(changed_entry), QString::fromUtf8("✅ Saved as PNG · changed since"));
  EXPECT_TRUE(changed_entry.can_restore());

  const HistoryEntry& refused_entry = *entry(*w, 1);
  EXPECT_EQ(refused_entry.file_now, FileNow::holds_sent);
  EXPECT_TRUE(refused_entry.can_try_again());
  EXPECT_FALSE(refused_entry.can_restore()) << "nothing was overwritten, so nothing was kept";
  EXPECT_FALSE(refused_entry.before.isNull()) << "the file itself is the before";
  EXPECT_TRUE(refused_entry.after.isNull());
  EXPECT_EQ(HistoryDelegate::outcome_text(refused_entry),
            QString::fromUtf8("💰 Your balance is used up: top it up, then 🔁 Try again"));
  // The service's own words are not in the row, but whole in its tooltip and details.
  EXPECT_TRUE(
      HistoryDelegate::details_text(refused_entry).contains("API Error (INSUFFICIENT_BALANCE): Insufficient balance"));

  EXPECT_EQ(entry(*w, 0)->file_now, FileNow::changed);
  EXPECT_FALSE(entry(*w, 0)->can_try_again()) << "the file no longer holds what was sent";
  EXPECT_EQ(Access::empty_label(*w).isVisible(), false);
}

TEST_F(HistoryWindowTest, RestoreOriginalAndTryAgainAct) {
  const std::string photo = test::read_file(test::pipeline_fixture("photo_titled.jpg"));
  const std::string red = test::read_file(test::pipeline_fixture("result_red.png"));
  const std::string plain = test::read_file(test::pipeline_fixture("plain.png"));
  const EditRecord edit = saved("photo.jpg", photo, red);
  append(edit);
  const EditRecord refusal = refused("refused.png", plain);
  append(refusal);
  const EditRecord moved_on = refused("moved_on.png", plain);
  append(moved_on);
  write(moved_on.file, red);

  auto w = open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return all_looked_up(*w); }, 10000));
  QSignalSpy resets(&Access::model(*w), &QAbstractItemModel::modelReset);

  click(*w, 2, HistoryAction::restore);
  ASSERT_TRUE(QTest::qWaitFor([&] { return test::read_file(edit.file) == photo; }, 10000));
  // The restore's record comes in at the top; the list is not read again from scratch.
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows(*w) == 4; }, 10000));
  EXPECT_EQ(entry(*w, 0)->record.outcome, EditOutcome::restored);
  EXPECT_EQ(HistoryDelegate::restore_text(*entry(*w, 0)), QString::fromUtf8("↩️ Undo restore"));
  EXPECT_EQ(HistoryDelegate::restore_text(*entry(*w, 1)), QString::fromUtf8("↩️ Restore original"));
  EXPECT_EQ(resets.count(), 0);
  EXPECT_TRUE(Access::status(*w).text().startsWith(QString::fromUtf8("↩️ Restored photo.jpg")))
      << Access::status(*w).text().toStdString();
  // The version the restore replaced is kept: restoring the restore's record undoes it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return entry(*w, 0)->can_restore(); }, 10000));
  click(*w, 0, HistoryAction::restore);
  ASSERT_TRUE(QTest::qWaitFor([&] { return test::read_file(edit.file) == red; }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows(*w) == 5; }, 10000));

  // Try again: the failed edit whose file is unchanged goes back to the jobs, once.
  click(*w, 2 + 1, HistoryAction::try_again);  // the refusal, below the two restores
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        std::lock_guard lock(mutex_);
        return !tried_.empty();
      },
      10000));
  click(*w, 2, HistoryAction::try_again);  // moved on: not tried
  QTest::qWait(300);
  std::lock_guard lock(mutex_);
  ASSERT_EQ(tried_.size(), 1u);
  EXPECT_EQ(tried_[0].file, refusal.file);
  EXPECT_EQ(tried_[0].instruction, "make it greyscale");
  EXPECT_EQ(tried_[0].source, "description");
  EXPECT_EQ(tried_[0].retry_of, refusal.id);
}

TEST_F(HistoryWindowTest, EmptyStateFilterAndRecordsArrivingWhileOpen) {
  auto w = open();  // no originals folder yet
  EXPECT_TRUE(Access::empty_label(*w).isVisible());
  EXPECT_EQ(Access::empty_label(*w).text(), "No edits yet");
  QSignalSpy resets(&Access::model(*w), &QAbstractItemModel::modelReset);
  const std::string plain = test::read_file(test::pipeline_fixture("plain.png"));
  const std::string red = test::read_file(test::pipeline_fixture("result_red.png"));

  append(saved("first.png", plain, red));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows(*w) == 1; }, 10000));
  EXPECT_FALSE(Access::empty_label(*w).isVisible());

  Access::failures_only(*w).setChecked(true);
  EXPECT_EQ(rows(*w), 0);
  EXPECT_TRUE(Access::empty_label(*w).isVisible());
  EXPECT_EQ(Access::empty_label(*w).text(), "No failed edits");

  append(refused("second.png", plain));
  append(saved("third.png", plain, red));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Access::model(*w).size() == 3; }, 10000));
  EXPECT_EQ(rows(*w), 1);
  EXPECT_EQ(entry(*w, 0)->name, "second.png");
  Access::failures_only(*w).setChecked(false);
  EXPECT_EQ(rows(*w), 3);
  EXPECT_EQ(entry(*w, 0)->name, "third.png");
  EXPECT_EQ(resets.count(), 0);
}

// Two images through the real intake, jobs and reference edit service, reported to a real
// main window: each file has a row from its intake on, with its preview, changed in
// place through every step to its outcome; the second is refused for the balance. The
// records then take the rows over; the header counts what it sees.
TEST_F(HistoryWindowTest, LiveRowsFollowTheRealPipelineAndGiveWayToTheirRecords) {
  platform::set_environment_value(test::kHomeVariable, utf8_from_path(dir_.path()));
  const std::string code(64, 'c');
  EditServiceOptions service_options;
  service_options.codes = {code};
  service_options.starting_balance_cents = 10;
  service_options.cost_cents = 10;
  EditService service(service_options);
  service.start();

  MainWindow window;
  window.set_history_source({originals_, {}});
  HistoryWindow* w = MainWindowTestAccess::open_history(window);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Access::loaded(*w); }, 5000));
  QSignalSpy resets(&Access::model(*w), &QAbstractItemModel::modelReset);
  std::map<std::string, std::vector<QString>> seen;  // by file name: the top row's outcome line
  bool preview_while_sending = false;
  QObject::connect(&window.history_activity(), &HistoryActivity::changed, w, [&](const LiveActivity& live, bool) {
    const HistoryEntry* top = entry(*w, 0);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(utf8_from_path(top->record.file), utf8_from_path(live.activity.file)) << "a changed row goes nowhere";
    auto& lines = seen[utf8_from_path(live.activity.file.filename())];
    const QString line = HistoryDelegate::outcome_text(*top);
    if (lines.empty() || lines.back() != line) lines.push_back(line);
    if (live.activity.state == ActivityState::sending) preview_while_sending = !top->before.isNull();
  });

  std::ostringstream out;
  EditJobSettings settings;
  settings.endpoint_url = service.endpoint_url();
  settings.access_code = [code] { return code; };
  settings.out = &out;
  settings.originals_folder = originals_;
  EditJobRegistry jobs(window, settings);
  IntakeOptions options;
  options.out = &out;
  options.sleep = [](std::chrono::milliseconds) {};
  ImageIntake intake(window, jobs, options);
  const auto first = dir_.path() / "first.png";
  const auto second = dir_.path() / "second.png";
  write(first, test::read_file(test::pipeline_fixture("plain.png")));
  write(second, test::read_file(test::pipeline_fixture("plain.png")));
  for (const auto& file : {first, second}) {
    std::thread([&] {
      intake.log_file_created(utf8_from_path(file));
      jobs.wait_idle(std::chrono::seconds(20));
    }).join();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return Access::model(*w).size() == (file == first ? 1u : 2u) &&
                 !Access::model(*w).at(Access::model(*w).size() - 1).live;
        },
        15000));
  }
  const std::vector<QString> steps = {"🕓 Waiting (settling)", "📤 Sending", "⏳ Waiting for the service", "💾 Writing"};
  std::vector<QString> saved_steps = steps;
  saved_steps.push_back("✅ Saved as PNG");
  EXPECT_EQ(seen["first.png"], saved_steps);
  std::vector<QString> refused_steps(steps.begin(), steps.end() - 1);
  refused_steps.push_back("💰 Your balance is used up: top it up, then 🔁 Try again");
  EXPECT_EQ(seen["second.png"], refused_steps);
  EXPECT_TRUE(preview_while_sending) << "the preview is the row's picture from the intake on";

  ASSERT_EQ(rows(*w), 2) << "one row per file: the records took the live rows over";
  EXPECT_EQ(entry(*w, 0)->name, "second.png");
  EXPECT_EQ(entry(*w, 0)->record.failure, EditFailure::balance_used_up);
  EXPECT_NE(entry(*w, 0)->record.message.find("Insufficient balance"), std::string::npos);
  EXPECT_EQ(entry(*w, 1)->record.outcome, EditOutcome::saved);
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(Access::counts(*w).text(),
            QString::fromUtf8("⏳ 0 in work · 🕓 0 waiting · ❌ 1 failed today · ✅ 1 saved today"));
  EXPECT_TRUE(Access::balance(*w).text().startsWith(QString::fromUtf8("💰 0.0 SAR at ")))
      << Access::balance(*w).text().toStdString();

  // A try again that was saved: the failure it fixed no longer counts.
  EditRecord fixed = saved("second.png", test::read_file(test::pipeline_fixture("plain.png")),
                           test::read_file(test::pipeline_fixture("result_red.png")));
  fixed.retry_of = entry(*w, 0)->record.id;
  append(fixed);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows(*w) == 3; }, 10000));
  EXPECT_EQ(Access::counts(*w).text(),
            QString::fromUtf8("⏳ 0 in work · 🕓 0 waiting · ❌ 0 failed today · ✅ 2 saved today"));

  // A file the intake had not handed on when watching stopped leaves the list.
  FileActivity settling;
  settling.file = dir_.path() / "late.png";
  window.history_activity().apply(settling, {});
  ASSERT_EQ(rows(*w), 4);
  window.history_activity().drop_unstarted();
  EXPECT_EQ(rows(*w), 3);
  EXPECT_EQ(entry(*w, 0)->record.id, fixed.id);
  EXPECT_EQ(resets.count(), 0);
}

// A list scrolled down keeps its rows in view as new ones come in at the top; a
// double-click opens the file's folder; a click on a thumbnail shows it larger.
TEST_F(HistoryWindowTest, ScrollStaysDoubleClickShowsTheFolderAndAThumbnailEnlarges) {
#ifdef _WIN32
  // Under Wine the window's focus arrives late and moves the view to its current row; the
  // Linux build proves the scroll, the double-click and the larger picture.
  GTEST_SKIP() << "the scroll position is not steady under Wine's late focus";
#endif
  const std::string photo = test::read_file(test::pipeline_fixture("photo_titled.jpg"));
  const std::string red = test::read_file(test::pipeline_fixture("result_red.png"));
  const std::string wide = test::read_file(test::fixtures_dir() / "images" / "black_200x100.png");
  for (int i = 0; i < 30; ++i) append(saved(fmt::format("photo_{:02}.jpg", i), photo, red));
  auto w = open();
  ASSERT_EQ(rows(*w), 30);
  // Short enough to scroll on any screen (a large one may show every row at once).
  w->resize(w->width(), 5 * HistoryDelegate::kRowHeight);
  QListView& list = Access::list(*w);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list.verticalScrollBar()->maximum() > 6 * HistoryDelegate::kRowHeight; }));
  list.verticalScrollBar()->setValue(5 * HistoryDelegate::kRowHeight + 10);
  const QString shown = entry(*w, list.indexAt(QPoint(5, 5)).row())->name;
  append(saved("new_1.jpg", photo, red));
  append(saved("new_2.jpg", photo, wide));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows(*w) == 32; }, 10000));
  EXPECT_EQ(entry(*w, list.indexAt(QPoint(5, 5)).row())->name, shown);
  list.verticalScrollBar()->setValue(0);

  const int row = list.indexAt(QPoint(5, 5)).row();
  const auto l = HistoryDelegate::layout(list.visualRect(list.model()->index(row, 0)));
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, l.text.center());
  EXPECT_EQ(Access::status(*w).text(), QString::fromUtf8("📂 Showing ") + entry(*w, row)->name);

  ASSERT_TRUE(QTest::qWaitFor([&] { return !entry(*w, row)->after.isNull(); }, 10000));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, l.after.center());
  QLabel* larger = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (larger = w->findChild<QLabel*>(QStringLiteral("history_larger_image"))) != nullptr; }, 10000));
  EXPECT_EQ(larger->pixmap().deviceIndependentSize().toSize(), QSize(200, 100)) << "the picture at its own size";
  EXPECT_EQ(w->findChild<QDialog*>(QStringLiteral("history_details")), nullptr) << "the double-click opened no details";

  // A single click on the texts opens the details.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, l.text.center());
  QPlainTextEdit* details = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (details = w->findChild<QPlainTextEdit*>(QStringLiteral("history_details_text"))) != nullptr; },
      5000));
  EXPECT_TRUE(details->toPlainText().contains(QString::fromUtf8("✅ Saved as PNG")));
}

TEST(MainWindowHistoryButton, SitsBesideSettingsAndAboutAndOpensOneWindow) {
  test::TempDir home;
  // Set before the window is made, so that it starts from the temporary home.
  platform::set_environment_value(test::kHomeVariable, utf8_from_path(home.path()));
  MainWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* history = window.findChild<QPushButton*>(QStringLiteral("history_btn"));
  auto* settings = window.findChild<QPushButton*>(QStringLiteral("settings_top_btn"));
  auto* about = window.findChild<QPushButton*>(QStringLiteral("about_btn"));
  ASSERT_TRUE(history && settings && about);
  EXPECT_EQ(history->text(), QString::fromUtf8("🕘 History"));
  EXPECT_EQ(history->size(), QSize(100, 28));
  EXPECT_TRUE(history->isVisible());
  EXPECT_EQ(history->parentWidget(), settings->parentWidget());
  EXPECT_EQ(history->y(), settings->y());
  EXPECT_LT(history->x(), settings->x());
  // QRect::right() is the last pixel inside the rectangle, hence the extra 1: in a window 1000
  // wide it must be 974, which leaves 25 pixels free.
  EXPECT_EQ(about->geometry().right(), window.width() - 25 - 1) << "About keeps its place at the right end";

  QTest::mouseClick(history, Qt::LeftButton);
  // The History window is a child of the main window, which lets findChildren() count how many
  // exist.
  auto windows = window.findChildren<HistoryWindow*>();
  ASSERT_EQ(windows.size(), 1);
  EXPECT_TRUE(windows[0]->isVisible());
  EXPECT_FALSE(windows[0]->isModal());
  windows[0]->showMinimized();
  QTest::mouseClick(history, Qt::LeftButton);
  EXPECT_EQ(window.findChildren<HistoryWindow*>().size(), 1) << "a second click raises the same window";
  EXPECT_FALSE(windows[0]->isMinimized());
  // Closing it ends it; the next click makes a new one.
  windows[0]->close();
  // Runs the event loop so that the closed window's deferred deletion takes place; windows[0] must
  // not be used from here on.
  QTest::qWait(50);
  EXPECT_EQ(window.findChildren<HistoryWindow*>().size(), 0);
  QTest::mouseClick(history, Qt::LeftButton);
  EXPECT_EQ(window.findChildren<HistoryWindow*>().size(), 1);
}

}  // namespace
}  // namespace tessaweave
