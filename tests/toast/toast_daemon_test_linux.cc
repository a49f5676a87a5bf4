// The toast through Linux's notification daemon on a private session bus; Windows shows toasts
// through its toast manager (src/toast/system_toast_win.cc).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/xvfb.h"
#include "toast/system_toast.h"
#include "toast_fixture.h"

namespace toast_test {
namespace {

using namespace std::chrono_literals;
using testing_support::Child;

// A private session bus (dbus-run-session) with Debian's notification daemon on a private X
// display; dbus-monitor sees what reaches the daemon, and the daemon counts what it shows.
TEST_F(ToastTest, ToastReachesTheNotificationDaemonWithItsLinesAndHints) {
  testing_support::XvfbDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  // The monitor is the session's program: when it is ended, dbus-run-session ends the bus.
  Child session({"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c",
                 "echo $$; echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec dbus-monitor --session "
                 "\"interface='org.freedesktop.Notifications',member='Notify'\""});
  std::optional<std::string> monitor_pid = session.ReadLine(10s);
  std::optional<std::string> address = session.ReadLine(10s);
  ASSERT_TRUE(monitor_pid && address && !address->empty());
  struct EndSession {
    Child& session;
    pid_t monitor;
    ~EndSession() {
      kill(monitor, SIGTERM);
      session.Wait();
    }
  } end_session{session, static_cast<pid_t>(std::stol(*monitor_pid))};
  setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);

  Child daemon({"/usr/bin/dunst"});
  bool owned = false;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !owned && std::chrono::steady_clock::now() < deadline;) {
    std::string out;
    testing_support::RunProgram(
        {"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
         "string:org.freedesktop.Notifications"},
        &out);
    owned = out.find("boolean true") != std::string::npos;
    if (!owned) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(owned) << "the notification daemon did not start";

  EXPECT_EQ(testing_support::RunProgram({TOAST_CHILD}), 0);
  EXPECT_TRUE(ToastLogLines().empty());

  // The two Notify calls as the monitor prints them, each up to its time-out argument.
  std::vector<std::string> calls;
  std::string current;
  while (calls.size() < 2) {
    std::optional<std::string> line = session.ReadLine(10s);
    ASSERT_TRUE(line.has_value()) << "seen so far: " << current;
    if (line->find("member=Notify") != std::string::npos) current.clear();
    current += *line + "\n";
    if (line->find("   int32 ") == 0) calls.push_back(current);
  }
  for (const std::string& call : calls) {
    size_t app = call.find("string \"LumacorCorvane安装器\"");
    size_t first = call.find(std::string("string \"") + kFirst + "\"");
    size_t second = call.find(std::string("string \"") + kSecond + "\"");
    EXPECT_NE(app, std::string::npos) << call;
    EXPECT_LT(app, first) << call;
    EXPECT_LT(first, second) << call;  // the start-of-download line is the title
    EXPECT_NE(second, std::string::npos) << call;
    // The hint's name line is followed by its value line.
    size_t sound = call.find("string \"sound-name\"\n");
    ASSERT_NE(sound, std::string::npos) << call;
    std::string value = call.substr(sound, call.find('\n', call.find('\n', sound) + 1) - sound);
    EXPECT_NE(value.find("variant"), std::string::npos) << value;
    EXPECT_NE(value.find("string \"message-new-instant\""), std::string::npos) << value;
    EXPECT_NE(call.find("   int32 25000"), std::string::npos) << call;
  }

  // The Start-menu shortcut points at the program and carries the application id in its
  // property store block; an independent reader of the format accepts it.
  std::string link = platform::ReadWholeFile(system_toast::ShortcutPath()).value_or("");
  std::u16string id16 = u"LumacorCorvane安装器";
  std::string id_bytes;
  for (char16_t c : id16) {
    id_bytes += static_cast<char>(c & 0xFF);
    id_bytes += static_cast<char>(c >> 8);
  }
  EXPECT_NE(link.find(std::string("\x09\x00\x00\xA0", 4)), std::string::npos);
  EXPECT_NE(link.find(id_bytes), std::string::npos);
  std::string info;
  EXPECT_EQ(
      testing_support::RunProgram({"/usr/bin/lnkinfo", Host(system_toast::ShortcutPath())}, &info),
      0)
      << info;
  EXPECT_NE(info.find("toast_child"), std::string::npos) << info;

  // The daemon itself holds the toasts (two alike may be stacked into one).
  std::string displayed, waiting;
  testing_support::RunProgram({"/usr/bin/dunstctl", "count", "displayed"}, &displayed);
  testing_support::RunProgram({"/usr/bin/dunstctl", "count", "waiting"}, &waiting);
  EXPECT_GE(std::stoi("0" + displayed) + std::stoi("0" + waiting), 1)
      << displayed << " / " << waiting;
}

}  // namespace
}  // namespace toast_test
