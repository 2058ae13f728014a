// The operator window and the application object on the offscreen platform, with a fake
// controller: startup lines before the window shows, Cancel and its stand-ins, the ways to
// end the program, lines from worker threads, and the apartment drained by the loop.
#include <csignal>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "app/taveloproxy_app.h"
#include "app/taveloproxy_dlg.h"
#include "fake_controller.h"
#include "platform/com/apartment.h"
#include "qt_app_environment.h"
#include "tests/support/deadline.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::EndsWith;

constexpr int kHungStatus = 99;

const char* const kSuccessLine = "Successfully created Tavelo Proxy Message Router Handler";
const char* const kCancelLine = "This button no worky, give it up!";

QPlainTextEdit* Pane(QWidget* dialog, const char* name) { return dialog->findChild<QPlainTextEdit*>(name); }
QPushButton* Button(QWidget* dialog, const char* name) { return dialog->findChild<QPushButton*>(name); }

void SendKey(QWidget* target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &release);
}

// Runs the application with the fake controller; action runs once the loop turns. A loop
// that does not end within the deadline ends with kHungStatus.
int RunApp(CTaveloProxyApp& app, std::function<void()> action) {
  QTimer::singleShot(0, [&app, action = std::move(action)] {
    if (app.Dialog() && action) action();
  });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(kHungStatus); });
  watchdog.start(kDeadline);
  return app.Run();
}

// Turns the event loop until done() holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Records what the panes' widgets showed when the window became visible.
class ShowSpy : public QObject {
 public:
  ShowSpy() { QCoreApplication::instance()->installEventFilter(this); }
  ~ShowSpy() override { QCoreApplication::instance()->removeEventFilter(this); }
  QString errorText, statusText;
  bool shown = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && !shown) {
      if (auto* dialog = dynamic_cast<CTaveloProxyDlg*>(watched)) {
        shown = true;
        errorText = Pane(dialog, "errorPane")->toPlainText();
        statusText = Pane(dialog, "statusPane")->toPlainText();
      }
    }
    return false;
  }
};

TEST(TaveloProxyWindowTest, StartupLinesAreInThePanesBeforeTheWindowShows) {
  ControllerRecord record;
  record.onInitialize = [](IReporter* log) {
    log->Report("Failed to get the process ID", kErrorPane);
    log->Report("Creating the Message Router", kStatusPane);
    std::jthread worker([log] { log->Report("Listener started", kStatusPane); });
  };
  ShowSpy spy;
  CTaveloProxyApp app(FakeFactory(record), nullptr);
  bool visibleAtShow = false;
  const int status = RunApp(app, [&] {
    visibleAtShow = app.Dialog()->isVisible();
    Button(app.Dialog(), "okButton")->click();
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(spy.shown);
  EXPECT_TRUE(visibleAtShow);
  EXPECT_EQ(spy.errorText.toStdString(), "1. Failed to get the process ID\n");
  EXPECT_EQ(spy.statusText.toStdString(),
            std::string("1. Creating the Message Router\n2. Listener started\n3. ") + kSuccessLine + "\n");
}

struct NoControllerCase {
  const char* name;
  ProxyControllerFactory factory;
};

const NoControllerCase kNoControllerCases[] = {
    {"ConstructorThrows", []() -> std::unique_ptr<IProxyController> { throw std::bad_alloc(); }},
    {"NothingCreated", []() -> std::unique_ptr<IProxyController> { return nullptr; }},
};

class NoControllerTest : public ::testing::TestWithParam<NoControllerCase> {};

TEST_P(NoControllerTest, WindowStaysWithTheFailureLinesAndOkStillEnds) {
  CTaveloProxyApp app(GetParam().factory, nullptr);
  std::string errorText, statusText;
  const int status = RunApp(app, [&] {
    errorText = app.Dialog()->ErrorPane().Text();
    statusText = app.Dialog()->StatusPane().Text();
    app.Dialog()->OnOK();
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(errorText,
            "1. Failed to create an instance of the CTaveloProxyCtrl class\r\n"
            "2. Failed to created Tavelo Proxy Message Router Handler\r\n");
  EXPECT_EQ(statusText, "");
}

INSTANTIATE_TEST_SUITE_P(Window, NoControllerTest, ::testing::ValuesIn(kNoControllerCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct CancelCase {
  const char* name;
  std::function<void(CTaveloProxyDlg*)> act;
};

const CancelCase kCancelCases[] = {
    {"CancelButton", [](CTaveloProxyDlg* d) { Button(d, "cancelButton")->click(); }},
    {"EscOnWindow", [](CTaveloProxyDlg* d) { SendKey(d, Qt::Key_Escape); }},
    {"EscInPane", [](CTaveloProxyDlg* d) { SendKey(Pane(d, "statusPane"), Qt::Key_Escape); }},
    {"WindowManagerClose", [](CTaveloProxyDlg* d) { d->close(); }},
};

class CancelTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelTest, WritesTheStatusLineEachTimeAndEverythingKeepsRunning) {
  ControllerRecord record;
  CTaveloProxyApp app(FakeFactory(record), nullptr);
  bool visibleAfter = false;
  std::vector<std::string> eventsAfter;
  QString shownText;
  const int status = RunApp(app, [&] {
    CTaveloProxyDlg* dialog = app.Dialog();
    GetParam().act(dialog);
    GetParam().act(dialog);
    const std::string expected = std::string("3. ") + kCancelLine;
    WaitUntil([&] { return Pane(dialog, "statusPane")->toPlainText().contains(QString::fromStdString(expected)); });
    shownText = Pane(dialog, "statusPane")->toPlainText();
    visibleAfter = dialog->isVisible();
    eventsAfter = record.Events();
    dialog->OnOK();
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(visibleAfter);
  EXPECT_THAT(eventsAfter, ElementsAre("Initialize"));
  EXPECT_EQ(shownText.toStdString(),
            std::string("1. ") + kSuccessLine + "\n2. " + kCancelLine + "\n3. " + kCancelLine + "\n");
}

INSTANTIATE_TEST_SUITE_P(Window, CancelTest, ::testing::ValuesIn(kCancelCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct EndingCase {
  const char* name;
  std::function<void(CTaveloProxyDlg*)> act;  // once the loop runs; null: nothing
  int signalDuringStartup;                     // 0: none
};

const EndingCase kEndingCases[] = {
    {"OkButton", [](CTaveloProxyDlg* d) { Button(d, "okButton")->click(); }, 0},
    {"EnterOnWindow", [](CTaveloProxyDlg* d) { SendKey(d, Qt::Key_Return); }, 0},
    {"EnterInPane", [](CTaveloProxyDlg* d) { SendKey(Pane(d, "errorPane"), Qt::Key_Return); }, 0},
    {"KeypadEnter", [](CTaveloProxyDlg* d) { SendKey(d, Qt::Key_Enter); }, 0},
    {"Sigterm", [](CTaveloProxyDlg*) { ::kill(::getpid(), SIGTERM); }, 0},
    {"Sigint", [](CTaveloProxyDlg*) { ::kill(::getpid(), SIGINT); }, 0},
    {"SigtermDuringStartup", nullptr, SIGTERM},
    {"SigintDuringStartup", nullptr, SIGINT},
};

class EndingTest : public ::testing::TestWithParam<EndingCase> {};

TEST_P(EndingTest, ControllerShutsDownBeforeTheWindowGoesAndTheLoopEnds) {
  const EndingCase& c = GetParam();
  ControllerRecord record;
  CTaveloProxyApp app(FakeFactory(record), nullptr);
  bool visibleAtShutdown = false;
  record.onShutdown = [&] { visibleAtShutdown = app.Dialog() && app.Dialog()->isVisible(); };
  if (c.signalDuringStartup) {
    // The startup waits as a connection attempt does, until the signal cuts it short.
    record.onInitialize = [&c, &record](IReporter*) {
      ::kill(::getpid(), c.signalDuringStartup);
      EXPECT_TRUE(record.WaitForInterrupt(std::chrono::seconds(10))) << "the signal did not interrupt the startup";
    };
  }
  const int status = RunApp(app, [&] {
    if (c.act) c.act(app.Dialog());
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(visibleAtShutdown);
  if (c.signalDuringStartup) {
    EXPECT_THAT(record.Events(), ElementsAre("Initialize", "InterruptStartup", "Shutdown", "destroyed"));
  } else {
    EXPECT_THAT(record.Events(), ElementsAre("Initialize", "Shutdown", "destroyed"));
  }
  EXPECT_EQ(app.Dialog(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Window, EndingTest, ::testing::ValuesIn(kEndingCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct PaneCase {
  const char* name;
  int isStatus;
  const char* shownIn;
  const char* emptyPane;
};

const PaneCase kPaneCases[] = {
    {"ErrorIsZero", 0, "errorPane", "statusPane"},
    {"StatusIsOne", 1, "statusPane", "errorPane"},
    {"StatusIsTwo", 2, "statusPane", "errorPane"},
    {"StatusIsNegative", -1, "statusPane", "errorPane"},
};

class PaneTest : public ::testing::TestWithParam<PaneCase> {};

// A worker's lines reach the widget at the window thread's next turns, emptying included.
TEST_P(PaneTest, WorkerLinesReachTheirPane) {
  const PaneCase& c = GetParam();
  CTaveloProxyDlg dialog(nullptr, nullptr);
  ASSERT_TRUE(dialog.Create());
  dialog.show();
  // Without a controller the window has written its two failure lines to the Error pane.
  const QString errorBefore = Pane(&dialog, "errorPane")->toPlainText();
  const int firstNumber = c.isStatus == 0 ? 3 : 1;

  std::jthread worker([&] {
    for (int n = firstNumber; n <= 502; ++n) dialog.Report(("worker " + std::to_string(n)).c_str(), c.isStatus);
  });
  const QString expected = QStringLiteral(" 502. worker 502\n");
  EXPECT_TRUE(WaitUntil([&] { return Pane(&dialog, c.shownIn)->toPlainText() == expected; }))
      << Pane(&dialog, c.shownIn)->toPlainText().right(200).toStdString();
  worker.join();
  const QString other = Pane(&dialog, c.emptyPane)->toPlainText();
  EXPECT_EQ(other, c.isStatus == 0 ? QString() : errorBefore);
  dialog.DestroyWindow();
}

INSTANTIATE_TEST_SUITE_P(Window, PaneTest, ::testing::ValuesIn(kPaneCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A worker that reports while the window thread waits for it (a join in Shutdown, or a lock
// the window thread holds) must not wait for the window thread in turn.
TEST(TaveloProxyWindowTest, WorkerReportsWhileTheWindowThreadWaits) {
  ControllerRecord record;
  bool joinedAtStartup = false, joinedAtShutdown = false;
  auto reportAndJoin = [](IReporter* log, bool& joined) {
    auto done = std::async(std::launch::async, [log] {
      for (int i = 0; i < 200; ++i) log->Report("heartbeat failed", i % 2);
    });
    joined = done.wait_for(kDeadline) == std::future_status::ready;
  };
  CTaveloProxyApp app(FakeFactory(record), nullptr);
  IReporter* sink = nullptr;
  record.onInitialize = [&](IReporter* log) {
    sink = log;
    reportAndJoin(log, joinedAtStartup);
  };
  std::string statusAtEnd;
  record.onShutdown = [&] {
    reportAndJoin(sink, joinedAtShutdown);
    statusAtEnd = app.Dialog()->StatusPane().Text();
  };
  const int status = RunApp(app, [&] { app.Dialog()->OnOK(); });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(joinedAtStartup);
  EXPECT_TRUE(joinedAtShutdown);
  EXPECT_THAT(statusAtEnd, EndsWith("201. heartbeat failed\r\n"));
}

// Only the line format's CR LF breaks a line on the screen: a text that ends in its own LF
// ("Received 8 bytes from Tavelo\n"), or holds a lone CR, stays one line, while the pane's
// bytes keep every character.
TEST(TaveloProxyWindowTest, OnlyTheLinesOwnCrLfBreaksALineOnTheScreen) {
  CTaveloProxyDlg dialog(nullptr, nullptr);
  ASSERT_TRUE(dialog.Create());
  dialog.Report("Received 8 bytes from Tavelo\n", kStatusPane);
  dialog.Report("one\rtwo", kStatusPane);
  dialog.Report("", kStatusPane);
  const QString expected = QStringLiteral("1. Received 8 bytes from Tavelo\n2. onetwo\n3. \n");
  EXPECT_TRUE(WaitUntil([&] { return Pane(&dialog, "statusPane")->toPlainText() == expected; }))
      << Pane(&dialog, "statusPane")->toPlainText().toStdString();
  dialog.DestroyWindow();
}

// The window opens at the template's size, which is also its least; made larger, both panes
// grow with it and the buttons keep their distance from the right and bottom edges.
TEST(TaveloProxyWindowTest, ResizedWindowGrowsThePanesAndKeepsTheButtonsAtTheRight) {
  CTaveloProxyDlg dialog(nullptr, nullptr);
  ASSERT_TRUE(dialog.Create());
  dialog.show();
  const QSize templateSize = dialog.size();
  EXPECT_EQ(dialog.minimumSize(), templateSize);
  QWidget* ok = Button(&dialog, "okButton");
  const QRect errorBefore = Pane(&dialog, "errorPane")->geometry();
  const QRect statusBefore = Pane(&dialog, "statusPane")->geometry();
  const QRect okBefore = ok->geometry();

  dialog.resize(templateSize + QSize(400, 300));
  ASSERT_TRUE(WaitUntil([&] { return dialog.size() == templateSize + QSize(400, 300); }));
  const QRect errorAfter = Pane(&dialog, "errorPane")->geometry();
  const QRect statusAfter = Pane(&dialog, "statusPane")->geometry();
  EXPECT_EQ(errorAfter.topLeft(), errorBefore.topLeft());
  EXPECT_EQ(errorAfter.size(), errorBefore.size() + QSize(400, 150));
  EXPECT_EQ(statusAfter.topLeft(), statusBefore.topLeft() + QPoint(0, 150));
  EXPECT_EQ(statusAfter.size(), statusBefore.size() + QSize(400, 150));
  EXPECT_EQ(dialog.width() - ok->geometry().right(), templateSize.width() - okBefore.right());
  EXPECT_EQ(dialog.height() - ok->geometry().bottom(), templateSize.height() - okBefore.bottom());

  // Never below the template's size.
  dialog.resize(templateSize - QSize(200, 200));
  EXPECT_EQ(dialog.size(), templateSize);
  dialog.DestroyWindow();
}

// A call posted into the window thread's apartment from another thread (a router delivery)
// runs on the window thread once the loop turns.
TEST(TaveloProxyWindowTest, ApartmentIsDrainedByTheEventLoop) {
  ControllerRecord record;
  CTaveloProxyApp app(FakeFactory(record), nullptr);
  std::thread::id ranOn;
  const std::thread::id windowThread = std::this_thread::get_id();
  bool posted = false;
  record.onInitialize = [&](IReporter*) {
    ApartmentRef apartment = CurrentApartment();
    ASSERT_NE(apartment, nullptr);
    std::jthread bus([&, apartment] {
      posted = PostToApartment(apartment, [&] {
        ranOn = std::this_thread::get_id();
        app.Dialog()->OnOK();
      });
    });
  };
  const int status = RunApp(app, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(posted);
  EXPECT_EQ(ranOn, windowThread);
}

}  // namespace
