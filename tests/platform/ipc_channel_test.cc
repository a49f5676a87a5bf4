#include "platform/ipc_channel.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <thread>

#include "child_process.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "support/machine_fixture.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

using Mode = IpcChannel::Mode;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

#ifndef _WIN32
int CountSegments() {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/dev/shm")) {
    if (entry.path().filename().string().find(Machine().id) != std::string::npos) ++n;
  }
  return n;
}
#else
// Kernel objects cannot be listed: a sender connects only while the channel's mapping exists.
int CountSegments() {
  return IpcChannel::Connect("Launcher", IpcChannel::Mode::kSender, IpcNamespace::kGlobal) ? 1 : 0;
}
#endif

class IpcChannelTest : public testing_support::MachineTest {};

TEST_F(IpcChannelTest, EveryReceiverGetsEveryMessageInOrder) {
  auto a = IpcChannel::Connect("Installer", Mode::kReceiver, IpcNamespace::kGlobal);
  auto b = IpcChannel::Connect("Installer", Mode::kReceiver, IpcNamespace::kGlobal);
  ASSERT_TRUE(a && b);
  auto sender = IpcChannel::Connect("Installer", Mode::kSender, IpcNamespace::kGlobal);
  ASSERT_TRUE(sender);
  EXPECT_EQ(sender->ReceiverCount(), 2u);

  std::string big(1 << 20, 'x');
  big.back() = 'y';
  std::vector<std::string> messages = {"one", "", "two", big};
  for (const auto& m : messages) ASSERT_TRUE(sender->Send(Bytes(m), 0));
  for (auto* receiver : {a.get(), b.get()}) {
    for (const auto& m : messages) {
      auto got = receiver->Receive(1000);
      ASSERT_TRUE(got);
      EXPECT_EQ(Text(*got), m);
    }
    EXPECT_FALSE(receiver->Receive(10));
  }
}

TEST_F(IpcChannelTest, NamespacesAndNamesAreSeparateAndSendersNeedAReceiver) {
  EXPECT_FALSE(IpcChannel::Connect("AppStore", Mode::kSender, IpcNamespace::kGlobal));
  auto local = IpcChannel::Connect("AppStore", Mode::kReceiver, IpcNamespace::kLocal);
  ASSERT_TRUE(local);
  EXPECT_FALSE(IpcChannel::Connect("AppStore", Mode::kSender, IpcNamespace::kGlobal));
  EXPECT_FALSE(IpcChannel::Connect("appstore", Mode::kSender, IpcNamespace::kLocal));
  EXPECT_FALSE(IpcChannel::Connect("../AppStore", Mode::kSender, IpcNamespace::kLocal));
  auto sender = IpcChannel::Connect("AppStore", Mode::kSender, IpcNamespace::kLocal);
  ASSERT_TRUE(sender);
  EXPECT_TRUE(sender->Send(Bytes("hello"), 0));
  EXPECT_EQ(Text(local->Receive(1000).value()), "hello");
  EXPECT_FALSE(sender->Send(std::vector<uint8_t>(IpcChannel::kMaxMessageSize + 1), 0));
}

TEST_F(IpcChannelTest, ReceiveWaitsForASenderInAnotherThread) {
  auto receiver = IpcChannel::Connect("PccrvSdk", Mode::kReceiver, IpcNamespace::kGlobal);
  ASSERT_TRUE(receiver);
  std::thread t([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto sender = IpcChannel::Connect("PccrvSdk", Mode::kSender, IpcNamespace::kGlobal);
    if (sender) sender->Send(Bytes("late"), 0);
  });
  auto got = receiver->Receive(5000);
  t.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(Text(*got), "late");
}

TEST_F(IpcChannelTest, SegmentGoesAwayWithItsLastUser) {
  {
    auto r1 = IpcChannel::Connect("Launcher", Mode::kReceiver, IpcNamespace::kGlobal);
    auto r2 = IpcChannel::Connect("Launcher", Mode::kReceiver, IpcNamespace::kGlobal);
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(CountSegments(), 1);
    r1.reset();
    EXPECT_EQ(CountSegments(), 1);
  }
  EXPECT_EQ(CountSegments(), 0);
}

TEST_F(IpcChannelTest, ALaggingReceiverLosesOldMessagesInsteadOfBlockingTheSender) {
  auto lazy = IpcChannel::Connect("Update", Mode::kReceiver, IpcNamespace::kGlobal);
  auto sender = IpcChannel::Connect("Update", Mode::kSender, IpcNamespace::kGlobal);
  ASSERT_TRUE(lazy && sender);
  std::vector<uint8_t> chunk(1 << 20, 7);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(sender->Send(chunk, 100)) << i;
  ASSERT_TRUE(sender->Send(Bytes("after"), 100));
  int chunks = 0;
  std::optional<std::vector<uint8_t>> m;
  while ((m = lazy->Receive(10)) && m->size() == chunk.size()) ++chunks;
  ASSERT_TRUE(m);
  EXPECT_EQ(Text(*m), "after");
  EXPECT_GT(chunks, 0);
  EXPECT_LT(chunks, 8);
}

#ifndef _WIN32
// A receiver in a child: says it is ready, then reports whether `expected` arrived when told to
// leave. A test that fails half-way still ends it.
class ReceiverChild {
 public:
  explicit ReceiverChild(const std::string& expected) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      auto receiver = IpcChannel::Connect("Emulator", Mode::kReceiver, IpcNamespace::kGlobal);
      if (!receiver || write(up[1], "r", 1) != 1) _exit(2);
      auto got = receiver->Receive(5000);
      char c;
      if (read(down[0], &c, 1) != 1) _exit(3);
      receiver.reset();
      _exit(got && Text(*got) == expected ? 0 : 1);
    }
    close(up[1]);
    close(down[0]);
    out_ = up[0];
    go_ = down[1];
  }
  ~ReceiverChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(go_);
  }
  bool Ready() {
    char c;
    return pid_ > 0 && read(out_, &c, 1) == 1;
  }
  // Its exit code once it has left.
  int Leave() {
    int status = -1;
    if (write(go_, "x", 1) != 1 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int go_ = -1;
};

// A process keeps the mapping of a channel it has left while others still use it. When they leave
// too and the channel is made again under the same name, the process's next connection must reach
// the new segment, not the old one it still has mapped.
TEST_F(IpcChannelTest, AChannelMadeAgainIsReachedAfterItsOldSegmentWasLeft) {
  {
    ReceiverChild first("old");
    ASSERT_TRUE(first.Ready());
    auto sender = IpcChannel::Connect("Emulator", Mode::kSender, IpcNamespace::kGlobal);
    ASSERT_TRUE(sender && sender->Send(Bytes("old"), 0));
    sender.reset();
    EXPECT_EQ(first.Leave(), 0);  // the channel's last user left: its segment is gone
  }
  EXPECT_EQ(CountSegments(), 0);
  ReceiverChild second("new");
  ASSERT_TRUE(second.Ready());
  auto sender = IpcChannel::Connect("Emulator", Mode::kSender, IpcNamespace::kGlobal);
  ASSERT_TRUE(sender && sender->Send(Bytes("new"), 0));
  sender.reset();
  EXPECT_EQ(second.Leave(), 0);
}
#endif

// Children killed at random points, also while they hold the channel's lock, never block the
// others.
TEST_F(IpcChannelTest, KilledPeersDoNotBlockTheChannel) {
  auto receiver = IpcChannel::Connect("Service", Mode::kReceiver, IpcNamespace::kGlobal);
  ASSERT_TRUE(receiver);
#ifdef _WIN32
  // Windows has no fork: the peers are the fixture program, started and ended as processes.
  testing_support::InstallChild("C:\\Tools\\Peer.exe");
  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(RunProcess("C:\\Tools\\Peer.exe", "--ipc-flood=Service", false), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + round * 10));
    for (const ProcessEntry& p : FindProcessesByName("Peer.exe")) {
      EXPECT_TRUE(TerminateProcess(p.pid, 1));
      testing_support::WaitUntilGone(static_cast<pid_t>(p.pid));
    }
    while (receiver->Receive(0)) {
    }
  }
#else
  for (int round = 0; round < 10; ++round) {
    pid_t pid = fork();
    if (pid == 0) {
      auto peer_receiver = IpcChannel::Connect("Service", Mode::kReceiver, IpcNamespace::kGlobal);
      auto sender = IpcChannel::Connect("Service", Mode::kSender, IpcNamespace::kGlobal);
      std::vector<uint8_t> msg(1000, 1);
      for (;;) {
        if (sender) sender->Send(msg, 0);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 3));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    while (receiver->Receive(0)) {
    }
  }
#endif
  auto sender = IpcChannel::Connect("Service", Mode::kSender, IpcNamespace::kGlobal);
  ASSERT_TRUE(sender);
  // More than the ring holds: the dead receivers must have been cleared out, the live one consumes.
  std::thread consumer([&] {
    int got = 0;
    while (got < 20) {
      auto m = receiver->Receive(2000);
      if (!m) break;
      if (m->size() == (512u << 10)) ++got;
    }
    EXPECT_EQ(got, 20);
  });
  std::vector<uint8_t> chunk(512 << 10, 2);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(sender->Send(chunk, 5000));
  consumer.join();
  EXPECT_EQ(sender->ReceiverCount(), 1u);
}

}  // namespace
}  // namespace platform
