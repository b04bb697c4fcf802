// Notifications on a private session bus: Debian's dbus-daemon started by the test, and a
// notification service of the test's own over sd-bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/plugins.h"
#include "platform/shell/test_support.h"
#include "support/child_process.h"

namespace tw::platform::shell {
namespace {

using testing::TempXdg;

// One Notify call as it was read from the message. The actions and hints are only counted, since
// the tests expect none.
struct NotifyCall {
  std::string app_name;
  std::uint32_t replaces = 0;
  std::string icon, summary, body;
  std::size_t actions = 0, hints = 0;
  std::int32_t expire = 0;
};

// Owns org.freedesktop.Notifications and answers every Notify with id 1.
class NotificationService {
 public:
  // The object is added before the name is requested, so a caller that can reach the name also
  // finds the method. The thread starts last: from then until the join it alone uses the
  // connection, which sd-bus does not allow two threads to share at once.
  explicit NotificationService(const std::string& address) {
    EXPECT_GE(sd_bus_new(&bus_), 0);
    EXPECT_GE(sd_bus_set_address(bus_, address.c_str()), 0);
    sd_bus_set_bus_client(bus_, 1);
    EXPECT_GE(sd_bus_start(bus_), 0);
    EXPECT_GE(sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/Notifications",
                                       "org.freedesktop.Notifications", kVtable, this),
              0);
    EXPECT_GE(sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0), 0);
    thread_ = std::thread([this] {
      while (!stop_) {
        // A result of 0 means nothing is left to process. The wait is capped at 50000
        // microseconds, so stop_ is looked at again within about 50 ms even on a quiet bus.
        if (sd_bus_process(bus_, nullptr) == 0) sd_bus_wait(bus_, 50000);
      }
    });
  }
  ~NotificationService() {
    stop_ = true;
    // The join must come before the close, or the thread could still be using the connection.
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  std::vector<NotifyCall> calls() const {
    // The service thread adds to the list, so the caller gets a copy made under the lock.
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static int notify(sd_bus_message* m, void* self, sd_bus_error*) {
    NotifyCall c;
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    // The strings read here point into the message, so they are copied into `c` while the message
    // is alive.
    sd_bus_message_read(m, "susss", &app, &c.replaces, &icon, &summary, &body);
    c.app_name = app;
    c.icon = icon;
    c.summary = summary;
    c.body = body;
    // Each array has to be entered, read to its end and left again before the next argument can be
    // read. An empty one ends its loop at once with a count of 0.
    sd_bus_message_enter_container(m, 'a', "s");
    for (const char* a = nullptr; sd_bus_message_read(m, "s", &a) > 0;)
      ++c.actions;
    sd_bus_message_exit_container(m);
    sd_bus_message_enter_container(m, 'a', "{sv}");
    while (sd_bus_message_skip(m, "{sv}") > 0)
      ++c.hints;
    sd_bus_message_exit_container(m);
    sd_bus_message_read(m, "i", &c.expire);
    auto* service = static_cast<NotificationService*>(self);
    {
      std::lock_guard lock(service->mutex_);
      service->calls_.push_back(c);
    }
    // The call is stored before this reply goes out, so a test that has seen show finish will find
    // it in calls().
    return sd_bus_reply_method_return(m, "u", 1u);
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &NotificationService::notify,
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  sd_bus* bus_ = nullptr;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<NotifyCall> calls_;
  std::thread thread_;
};

// Starts a private bus for each test and points the environment at it. The member order matters:
// the daemon's socket path comes from xdg_, so xdg_ has to be built first, and the constructor
// body needs all of them.
class NotificationBusTest : public ::testing::Test {
 protected:
  NotificationBusTest() {
    set_async_runtime(rt_);
    // The daemon prints its address because of --print-address=1, so the test uses the address the
    // bus itself reports.
    address_ = daemon_.line();
    EXPECT_THAT(address_, ::testing::StartsWith("unix:"));
    // Must be set before app() builds the plug-in, whose initialise reads the variable.
    xdg_.set("DBUS_SESSION_BUS_ADDRESS", address_);
  }
  ~NotificationBusTest() override {
    daemon_.signal(SIGTERM);
    daemon_.wait();
    // Done while rt_ still exists; members are destroyed only after this body.
    reset_async_runtime_for_tests();
  }
  std::shared_ptr<App> app() {
    Builder b;
    b.plugin(std::make_unique<NotificationPlugin>());
    return *b.build(testing::test_context());
  }

  TempXdg xdg_;
  runtime::Runtime rt_{{.worker_threads = 1}};
  tw::testing::ChildProcess daemon_{
      {.args = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
                "--address=unix:path=" + (xdg_.runtime() / "test-bus").string()},
       .stdin_null = true}};
  std::string address_;
};

TEST_F(NotificationBusTest, ANotificationIsOneNotifyCallOnTheSessionBus) {
  // Built before the show, so that the name has an owner when the call arrives.
  NotificationService service(address_);
  auto a = app();
  auto* plugin = a->plugin<NotificationPlugin>();
  ASSERT_EQ(plugin->bus_address(), address_);
  ASSERT_TRUE(runtime::block_on(rt_.executor(), plugin->show({"Done", "2 completed, 0 failed"})));
  const auto calls = service.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].app_name, "Tarnwhistle");
  EXPECT_EQ(calls[0].replaces, 0u);
  EXPECT_EQ(calls[0].icon, "");
  EXPECT_EQ(calls[0].summary, "Done");
  EXPECT_EQ(calls[0].body, "2 completed, 0 failed");
  EXPECT_EQ(calls[0].actions, 0u);
  EXPECT_EQ(calls[0].hints, 0u);
  // -1 is the value sent to leave the display time to the service.
  EXPECT_EQ(calls[0].expire, -1);
  EXPECT_EQ(plugin->shown().size(), 1u);
}

// The bus accepts the connection, so the plug-in keeps its address; the failure comes only with
// the Notify call, because nobody owns the name.
TEST_F(NotificationBusTest, WithNoServiceOnTheBusTheShowFails) {
  auto a = app();
  auto shown =
      runtime::block_on(rt_.executor(), a->plugin<NotificationPlugin>()->show({"Done", "body"}));
  ASSERT_FALSE(shown);
  // message() gives the outer context, while the D-Bus error name is found at the root cause.
  EXPECT_EQ(shown.error().message(), "notification-notify");
  EXPECT_THAT(shown.error().root_cause(), ::testing::HasSubstr("ServiceUnknown"));
}

// Without an address show returns before it asks for the async runtime, so this test installs none
// and still gets a success.
TEST(NotificationNoBusTest, WithoutABusANotificationIsRecorded) {
  TempXdg xdg;
  xdg.unset("DBUS_SESSION_BUS_ADDRESS");
  Builder b;
  b.plugin(std::make_unique<NotificationPlugin>());
  auto a = *b.build(testing::test_context());
  auto* plugin = a->plugin<NotificationPlugin>();
  EXPECT_FALSE(plugin->bus_address());
  ASSERT_TRUE(runtime::block_on(plugin->show({"Done", "body"})));
  EXPECT_EQ(plugin->shown().at(0).title, "Done");
}

}  // namespace
}  // namespace tw::platform::shell
