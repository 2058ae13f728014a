// The callback object that the controller hands the Message Router: its IUnknown, its
// forwarding to the controller, and a late delivery after the owner was cleared. The object
// under test is the one the controller made and registered, taken from a fake router.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus/bus_wire.h"
#include "tests/integration/ctrl/ctrl_test_environment.h"

namespace {

// {0C4E3E55-24E0-4553-8AE8-A15A87DC77AD}: the callback's IID with its last byte changed.
constexpr IID kNearCallbackIid{0x0C4E3E55, 0x24E0, 0x4553, {0x8A, 0xE8, 0xA1, 0x5A, 0x87, 0xDC, 0x77, 0xAD}};

const std::vector<std::uint8_t> kRunStateUpdate = {0x23, 0x61, 0x04, 0x00};
constexpr std::uint32_t kOtherMember = 77;

struct QueryCase {
  const char* name;
  IID iid;
  bool supported;
};
void PrintTo(const QueryCase& c, std::ostream* out) { *out << c.name; }

const QueryCase kQueryCases[] = {
    {"IUnknown", IID_IUnknown, true},
    {"IMessageRouterCallback", IID_IMessageRouterCallback, true},
    {"IMessageRouterBatchCallback", IID_IMessageRouterBatchCallback, true},
    {"IMessageRouter", IID_IMessageRouter, false},
    {"IErrorMonitor", IID_IErrorMonitor, false},
    {"NearlyTheCallbackIid", kNearCallbackIid, false},
};

class CallbackQueryTest : public CtrlTest, public ::testing::WithParamInterface<QueryCase> {};

// The object's reference count, read through the count that AddRef returns.
ULONG CountOf(IUnknown* object) {
  const ULONG raised = object->AddRef();
  object->Release();
  return raised - 1;
}

TEST_P(CallbackQueryTest, GivesItselfForItsInterfacesOnly) {
  const QueryCase& c = GetParam();
  CFakeMessageRouter& router = StartOnFakeRouter();
  IMessageRouterCallback* callback = router.HeldCallback();
  ASSERT_NE(callback, nullptr);

  Window().Call([&] {
    const ULONG before = CountOf(callback);
    void* out = reinterpret_cast<void*>(&router);  // anything but null, to see it cleared
    const HRESULT hr = callback->QueryInterface(c.iid, &out);
    if (c.supported) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(out, static_cast<void*>(callback));
      EXPECT_EQ(CountOf(callback), before + 1);
      if (out != nullptr) static_cast<IUnknown*>(out)->Release();
    } else {
      EXPECT_EQ(hr, E_NOINTERFACE);
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(CountOf(callback), before);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, CallbackQueryTest, ::testing::ValuesIn(kQueryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CtrlTest, OnMessageForwardsToTheControllerAndReturnsSOk) {
  CFakeMessageRouter& router = StartOnFakeRouter();
  IMessageRouterCallback* callback = router.HeldCallback();
  ASSERT_NE(callback, nullptr);

  const HRESULT hr = Window().Call([&] {
    return callback->OnMessage(kRunStateUpdate.data(), 4, 0x6123, kOtherMember, 0);
  });
  EXPECT_EQ(hr, S_OK);
  const auto frame = Tavelo().WaitForFrame(0x6123);
  ASSERT_TRUE(frame) << "the delivery did not reach Tavelo";
  EXPECT_EQ(frame->bytes, kRunStateUpdate);
  EXPECT_TRUE(Sink().WaitFor(Status("Message Handler Received - C_MSG_ID_SCENARIO_RUN_STATE_UPDATE - 6123")));
}

// A batch of deliveries: the blocks reach Tavelo in their order and each line follows in the
// order the deliveries gave them, a drop notice among them included; the counts see every
// block.
TEST_F(CtrlTest, ABatchOfDeliveriesKeepsItsBytesLinesAndCounts) {
  CFakeMessageRouter& router = StartOnFakeRouter();
  void* found = nullptr;
  ASSERT_EQ(router.HeldCallback()->QueryInterface(IID_IMessageRouterBatchCallback, &found), S_OK);
  auto* batch = static_cast<IMessageRouterBatchCallback*>(found);
  const std::size_t linesBefore = Sink().Lines().size();

  const std::vector<std::uint8_t> freeze = {0x22, 0x61, 0x04, 0x00};
  std::vector<std::uint8_t> sessionTime(24, 0x5A);
  sessionTime[0] = 0x01;
  sessionTime[1] = 0x63;
  sessionTime[2] = 24;
  sessionTime[3] = 0;
  const std::vector<std::uint8_t> powerStatus = {0x54, 0x81, 0x04, 0x00};
  std::thread([&] {
    EXPECT_EQ(batch->OnBatchBegin(5), S_OK);
    batch->OnMessage(kRunStateUpdate.data(), 4, 0x6123, kOtherMember, 0);
    batch->OnMessage(powerStatus.data(), 4, 0x8154, kOtherMember, 0);
    batch->OnNotification(kRouterNotificationMessagesDropped, 3);
    batch->OnMessage(sessionTime.data(), 24, 0x6301, kOtherMember, 0);
    batch->OnMessage(kRunStateUpdate.data(), 4, 0x6124, kOtherMember, 0);
    batch->OnMessage(freeze.data(), 4, 0x6122, kOtherMember, 0);
    EXPECT_EQ(batch->OnBatchEnd(), S_OK);
  }).join();
  batch->Release();

  const std::vector<ReportLine> expected = {
      Status("Message Handler Received - C_MSG_ID_SCENARIO_RUN_STATE_UPDATE - 6123"),
      Status("Message Handler Received - C_MSG_ID_STE_POWER_STATUS(8154)"),
      Error("Router messages dropped: 3 (the relay could not keep up)"),
      Error("Received Unknown Message"),
      Status("Message Handler Received - C_MSG_ID_SCENARIO_FREEZE_STATE_UPDATE - 6122"),
  };
  ASSERT_TRUE(Sink().WaitFor(expected.back()));
  const std::vector<ReportLine> lines = Sink().Lines();
  EXPECT_EQ(std::vector<ReportLine>(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end()), expected);
  ASSERT_TRUE(Tavelo().WaitForFrame(0x6122));
  std::vector<std::vector<std::uint8_t>> frames;
  for (const auto& frame : Tavelo().Frames()) {
    if (frame.id != 0x9103) frames.push_back(frame.bytes);
  }
  EXPECT_EQ(frames, (std::vector<std::vector<std::uint8_t>>{kRunStateUpdate, sessionTime, freeze}));
  EXPECT_EQ(Ctrl().StatusSnapshot().routerToTaveloMessages, 3u);
  EXPECT_EQ(Ctrl().StatusSnapshot().routerToTaveloBytes, 32u);
}

// The router tells of dropped deliveries through OnNotification: one Error line with the
// count; any other notice is ignored.
TEST_F(CtrlTest, ADropNoticeIsOneErrorLineWithItsCount) {
  CFakeMessageRouter& router = StartOnFakeRouter();
  IMessageRouterCallback* callback = router.HeldCallback();
  ASSERT_NE(callback, nullptr);
  const std::size_t linesBefore = Sink().Lines().size();

  // From a thread of its own, as the router's delivery thread calls it.
  HRESULT unknown = E_FAIL;
  HRESULT dropped = E_FAIL;
  std::thread([&] {
    unknown = callback->OnNotification(kRouterNotificationMessagesDropped + 1, 7);
    dropped = callback->OnNotification(kRouterNotificationMessagesDropped, 39);
  }).join();
  EXPECT_EQ(unknown, S_OK);
  EXPECT_EQ(dropped, S_OK);
  const ReportLine expected = Error("Router messages dropped: 39 (the relay could not keep up)");
  EXPECT_TRUE(Sink().WaitFor(expected));
  const std::vector<ReportLine> lines = Sink().Lines();
  ASSERT_EQ(lines.size(), linesBefore + 1) << "the unknown notice wrote a line";
  EXPECT_EQ(lines.back(), expected);
  EXPECT_TRUE(Monitor().WaitForText(kReportTextSubject, "Router messages dropped: 39 (the relay could not keep up)").has_value());
  // The status on the bus says the same.
  EXPECT_EQ(Ctrl().StatusSnapshot().droppedRouterBacklog, 39u);
}

// The router refuses the removal, so it keeps the object and may still call it after the
// controller is gone; the cleared owner makes that call harmless.
TEST_F(CtrlTest, OnMessageAfterTheOwnerWasClearedDoesNothing) {
  CFakeMessageRouter& router = StartOnFakeRouter(E_FAIL);
  IMessageRouterCallback* callback = router.HeldCallback();
  ASSERT_NE(callback, nullptr);
  Shutdown();
  DestroyController();
  const std::vector<ReportLine> linesBefore = Sink().Lines();

  const HRESULT hr = Window().Call([&] {
    return callback->OnMessage(kRunStateUpdate.data(), 4, 0x6123, kOtherMember, 0);
  });
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(Sink().Lines(), linesBefore);
  for (const auto& frame : Tavelo().Frames()) EXPECT_NE(frame.id, 0x6123);

  // The controller kept its reference when the removal failed, as the router may still use
  // the object; the process end would free it. Here the test gives that reference back, so
  // that the object goes with the router's and the leak checker sees a clean end.
  Window().Call([&] { callback->Release(); });
}

}  // namespace
