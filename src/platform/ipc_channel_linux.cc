// A channel is one POSIX shared-memory segment holding a byte ring, a robust process-shared mutex,
// one read position per receiver and two futex words (data written, space freed). Waiting uses
// futexes rather than condition variables because a waiter killed inside a condition variable
// corrupts it for everybody; a futex keeps no waiter state.
//
// Lifetime: every user holds a shared flock on the channel's lock file; connecting and
// disconnecting happen under an exclusive guard lock of the namespace. A user that finds nobody
// else holding the lock file knows the segment (if any) is stale or its own, so the last user to
// leave unlinks it and the next one to arrive recreates it, even after crashes.
//
// The fast path of a message costs no system call: a futex is woken only when somebody waits on
// it (receivers mark their slot, senders waiting for space count themselves in the header), a
// sender asks after its receivers' processes once per sweep interval rather than per message, and
// a receiver takes every message waiting for it in one turn of the lock. A sender killed while it
// waits for space leaves its count behind: receivers then wake the space futex needlessly, which
// costs time but never loses a wake-up.
#include "platform/ipc_channel.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ipc_ring.h"
#include "platform/machine.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

using ipc_ring::kDefaultSendTimeoutMs;
using ipc_ring::kLayoutVersion;
using ipc_ring::kMagic;
using ipc_ring::Slot;

struct alignas(64) Header {
  uint32_t magic;
  uint32_t version;
  pthread_mutex_t mutex;
  std::atomic<uint32_t> data_seq;
  std::atomic<uint32_t> space_seq;
  uint32_t space_waiters;  // senders waiting for space; under the mutex
  ipc_ring::Positions ring;
};

constexpr size_t kSegmentBytes = sizeof(Header) + ipc_ring::kRingBytes;
// How often a sender looks for receivers whose process has gone (a dead one holds space only
// until then, or until the ring runs short).
constexpr auto kSweepInterval = std::chrono::milliseconds(20);
// What one turn of a receiver's lock takes out of the ring at most.
constexpr size_t kReceiveBatchBytes = 64u << 10;

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, Clock::duration timeout) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
  if (ns <= 0) return;
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected, &ts, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

// Start time of a process in clock ticks since boot (field 22 of /proc/<pid>/stat); 0 when the
// process is gone or a zombie.
uint64_t ProcessStartTime(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return 0;
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  if (stat[close + 2] == 'Z') return 0;
  size_t pos = close + 2;
  for (int field = 3; field < 22; ++field) {
    pos = stat.find(' ', pos);
    if (pos == std::string::npos) return 0;
    ++pos;
  }
  return std::strtoull(stat.c_str() + pos, nullptr, 10);
}

// Every receiver connection of this process names it the same way: read /proc once per process
// (a forked child has a pid of its own and reads again).
uint64_t OwnStartTime() {
  static std::atomic<uint64_t> cached{0};
  static std::atomic<int> cached_pid{0};  // stored after `cached`
  int pid = ::getpid();
  if (cached_pid.load() == pid) return cached.load();
  uint64_t start = ProcessStartTime(pid);
  cached.store(start);
  cached_pid.store(pid);
  return start;
}

// A slot names its process by pid and start time; pid 0 would make kill() ask about our own
// process group and /proc answer nothing, so such a slot never counts as alive.
bool SlotAlive(const Slot& slot) {
  int pid = static_cast<int>(slot.pid);
  return slot.in_use && pid > 0 && ::kill(pid, 0) == 0 && ProcessStartTime(pid) == slot.start_time;
}

// Cheap: a reused pid passes. Senders sweep with it now and then; the full check runs when space
// runs out. A process we may not signal is there all the same.
bool SlotProcessExists(const Slot& slot) {
  int pid = static_cast<int>(slot.pid);
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// Mappings of the segments this process used, kept a while after their last channel closed:
// mapping a segment and unmapping it cost more than the rest of a connection (page tables, and an
// unmapping interrupts every processor the process ran on), and a process that sends usually
// sends again to the same channel. A segment is known by its inode, which cannot be reused for
// another segment while we map it; a kept mapping of a segment removed meanwhile is never found
// again and goes when the idle ones are trimmed.
class MappingCache {
 public:
  void* Acquire(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return nullptr;
    std::lock_guard lock(mutex_);
    for (Entry& e : entries_) {
      if (e.dev == st.st_dev && e.ino == st.st_ino) {
        ++e.users;
        return e.base;
      }
    }
    void* base = ::mmap(nullptr, kSegmentBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return nullptr;
    entries_.push_back({st.st_dev, st.st_ino, base, 1, 0});
    return base;
  }

  // `removed`: the segment is gone for good, its mapping need not wait for another user.
  void Release(void* base, bool removed) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.base == base; });
    if (it == entries_.end()) return;
    if (--it->users > 0) return;
    it->idle_since = ++idle_clock_;
    if (removed) Unmap(it);
    for (;;) {
      size_t idle = 0;
      auto oldest = entries_.end();
      for (auto e = entries_.begin(); e != entries_.end(); ++e) {
        if (e->users > 0) continue;
        ++idle;
        if (oldest == entries_.end() || e->idle_since < oldest->idle_since) oldest = e;
      }
      if (idle <= kKeptIdle) return;
      Unmap(oldest);
    }
  }

 private:
  static constexpr size_t kKeptIdle = 4;
  struct Entry {
    dev_t dev;
    ino_t ino;
    void* base;
    size_t users;
    uint64_t idle_since;
  };
  void Unmap(std::vector<Entry>::iterator it) {
    ::munmap(it->base, kSegmentBytes);
    entries_.erase(it);
  }

  std::mutex mutex_;
  std::vector<Entry> entries_;
  uint64_t idle_clock_ = 0;
};

// The process's cache; a forked child starts one of its own (the parent's lock may be held by a
// thread the child does not have).
MappingCache& Mappings() {
  static std::atomic<MappingCache*> cache{nullptr};
  static std::atomic<pid_t> owner{0};
  static std::mutex made;
  pid_t pid = ::getpid();
  if (owner.load() == pid) return *cache.load();
  std::lock_guard lock(made);
  if (owner.load() != pid) {
    cache.store(new MappingCache());  // never destroyed: channels may close during exit
    owner.store(pid);
  }
  return *cache.load();
}

class MutexLock {
 public:
  explicit MutexLock(pthread_mutex_t* m) : m_(m) {
    int r = pthread_mutex_lock(m_);
    // A holder died: the protected state is consistent at every step that writes it (positions are
    // moved only after the bytes are copied), so mark the mutex usable again.
    if (r == EOWNERDEAD) r = pthread_mutex_consistent(m_);
    ok_ = r == 0;
  }
  ~MutexLock() {
    if (ok_) pthread_mutex_unlock(m_);
  }
  bool ok() const { return ok_; }

 private:
  pthread_mutex_t* m_;
  bool ok_ = false;
};

std::string SafeName(std::string_view name) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (out == "." || out == "..") out = "%2e" + out.substr(1);
  return out.substr(0, 150);
}

class FileLock {
 public:
  explicit FileLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  FileLock(FileLock&& other) noexcept : fd_(other.Release()) {}
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.Release();
    }
    return *this;
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Lock(int op) { return fd_ >= 0 && ::flock(fd_, op) == 0; }
  int fd() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

class ShmChannel : public IpcChannel {
 public:
  ShmChannel(Header* header, int lock_fd, std::string shm_name, std::string lock_path,
             std::string guard_path, Mode mode)
      : header_(header),
        ring_(&header->ring, reinterpret_cast<uint8_t*>(header) + sizeof(Header), SlotAlive,
              SlotProcessExists),
        lock_fd_(lock_fd),
        shm_name_(std::move(shm_name)),
        lock_path_(std::move(lock_path)),
        guard_path_(std::move(guard_path)),
        mode_(mode) {
    if (mode_ == Mode::kReceiver) Register();
  }

  ~ShmChannel() override {
    if (mode_ == Mode::kReceiver) Unregister();
    bool removed = false;
    {
      FileLock guard(guard_path_);
      guard.Lock(LOCK_EX);
      // Upgrading our shared lock succeeds only when nobody else uses the channel.
      if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
        ::shm_unlink(shm_name_.c_str());
        ::unlink(lock_path_.c_str());
        removed = true;
      }
      ::close(lock_fd_);
    }
    Mappings().Release(header_, removed);
  }

  bool Send(std::span<const uint8_t> message, uint32_t timeout_ms) override {
    if (message.size() > kMaxMessageSize) return false;
    auto now = Clock::now();
    auto deadline =
        now + std::chrono::milliseconds(timeout_ms ? timeout_ms : kDefaultSendTimeoutMs);
    int64_t ticks = now.time_since_epoch().count();
    int64_t due = next_sweep_.load(std::memory_order_relaxed);
    bool sweep = ticks >= due && next_sweep_.compare_exchange_strong(
                                     due, ticks + Clock::duration(kSweepInterval).count());
    bool checked_liveness = false;
    bool waiting_for_space = false;
    for (;;) {
      uint32_t seq;
      {
        MutexLock lock(&header_->mutex);
        if (!lock.ok()) return false;
        if (waiting_for_space) {
          --header_->space_waiters;
          waiting_for_space = false;
        }
        if (sweep) {
          if (ring_.EvictVanished()) SpaceFreed();
          sweep = false;
        }
        uint64_t min_read = 0;
        if (!ring_.OldestReader(&min_read)) return false;
        if (ring_.Fits(message.size())) {
          ring_.Write(message);
          header_->data_seq.fetch_add(1);
          if (ring_.AnyWaiting()) FutexWakeAll(&header_->data_seq);
          return true;
        }
        if (!checked_liveness) {
          if (ring_.EvictDead()) SpaceFreed();
          checked_liveness = true;
          continue;
        }
        if (Clock::now() >= deadline) {
          ring_.SkipForLaggards(message.size());
          continue;
        }
        seq = header_->space_seq.load();
        ++header_->space_waiters;
        waiting_for_space = true;
      }
      FutexWait(&header_->space_seq, seq,
                std::min<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(50)));
    }
  }

  std::optional<std::vector<uint8_t>> Receive(uint32_t timeout_ms) override {
    if (mode_ != Mode::kReceiver) return std::nullopt;
    if (interrupted_.load()) return std::nullopt;
    {
      std::lock_guard local(pending_mutex_);
      if (!pending_.empty()) return TakePending();
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    bool waiting = false;
    for (;;) {
      uint32_t seq;
      Clock::duration left;
      {
        MutexLock lock(&header_->mutex);
        if (!lock.ok()) return std::nullopt;
        if (waiting) ring_.EndWait(slot_index_, token_);
        waiting = false;
        if (interrupted_.load()) return std::nullopt;
        {
          std::lock_guard local(pending_mutex_);  // another thread of ours may have read ahead
          if (!pending_.empty()) return TakePending();
        }
        if (!ring_.Holds(slot_index_, token_)) {
          // Cleared as dead by mistake (pid checks raced): carry on.
          ring_.Claim(own_pid_, own_start_time_, &slot_index_, &token_);
        } else if (ring_.HasUnread(slot_index_)) {
          std::lock_guard local(pending_mutex_);
          ring_.ReadMany(slot_index_, kReceiveBatchBytes, &pending_);
          if (header_->space_waiters) SpaceFreed();
          return TakePending();
        }
        seq = header_->data_seq.load();
        left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return std::nullopt;
        ring_.BeginWait(slot_index_, token_);
        waiting = true;
      }
      FutexWait(&header_->data_seq, seq, left);
    }
  }

  void Interrupt() override {
    interrupted_.store(true);
    // Every waiter on the channel wakes; the others find nothing new and wait again.
    header_->data_seq.fetch_add(1);
    FutexWakeAll(&header_->data_seq);
  }

  size_t ReceiverCount() override {
    MutexLock lock(&header_->mutex);
    if (!lock.ok()) return 0;
    if (ring_.EvictDead()) SpaceFreed();
    return ring_.ReceiverCount();
  }

 private:
  // Under the mutex.
  void SpaceFreed() {
    header_->space_seq.fetch_add(1);
    if (header_->space_waiters) FutexWakeAll(&header_->space_seq);
  }

  // Under pending_mutex_, with something pending.
  std::vector<uint8_t> TakePending() {
    std::vector<uint8_t> message = std::move(pending_.front());
    pending_.pop_front();
    return message;
  }

  void Register() {
    own_pid_ = static_cast<uint32_t>(::getpid());
    own_start_time_ = OwnStartTime();  // reads /proc (once): outside the lock
    MutexLock lock(&header_->mutex);
    if (lock.ok()) ring_.Claim(own_pid_, own_start_time_, &slot_index_, &token_);
  }

  void Unregister() {
    MutexLock lock(&header_->mutex);
    if (!lock.ok()) return;
    ring_.Release(slot_index_, token_);
    SpaceFreed();
  }

  Header* header_;
  ipc_ring::Ring ring_;
  int lock_fd_;
  std::string shm_name_;
  std::string lock_path_;
  std::string guard_path_;
  Mode mode_;
  size_t slot_index_ = 0;
  uint32_t own_pid_ = 0;
  uint64_t own_start_time_ = 0;
  uint64_t token_ = 0;  // 0: the channel was full, this receiver gets nothing
  std::atomic<bool> interrupted_{false};
  // Messages taken out of the ring and not handed out yet; they are this receiver's already.
  std::mutex pending_mutex_;
  std::deque<std::vector<uint8_t>> pending_;
  // Sender: when to look for vanished receivers next (clock ticks); the first send looks.
  std::atomic<int64_t> next_sweep_{std::numeric_limits<int64_t>::min()};
};

bool InitHeader(Header* h) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  bool ok = pthread_mutex_init(&h->mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  h->version = kLayoutVersion;
  h->magic = kMagic;
  return ok;
}

}  // namespace

std::unique_ptr<IpcChannel> IpcChannel::Connect(std::string_view name, Mode mode, IpcNamespace ns) {
  if (name.empty()) return nullptr;
  const MachineInfo& m = Machine();
  std::string space = ns == IpcNamespace::kGlobal ? "global" : "local-" + SafeName(m.user_name);
  std::filesystem::path dir = std::filesystem::path(m.root) / "objects" / "ipc" / space;
  std::string safe = SafeName(name);
  std::string lock_path = (dir / (safe + ".lock")).string();
  std::string guard_path = (dir / ".guard").string();
  std::string shm_name = "/zenvora-ipc" + std::to_string(kLayoutVersion) + "-" + m.id + "-" +
                         (ns == IpcNamespace::kGlobal ? "g" : "l") + "-" + safe;

  FileLock guard(guard_path);
  if (guard.fd() < 0 && errno == ENOENT) {
    // First use of the namespace on this machine: make its folder (not on every connection, where
    // the walk over the path's folders would cost more than the rest).
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    guard = FileLock(guard_path);
  }
  if (!guard.Lock(LOCK_EX)) return nullptr;
  FileLock user(lock_path);
  if (user.fd() < 0) return nullptr;
  bool alone = user.Lock(LOCK_EX | LOCK_NB);
  int fd = -1;
  bool created = false;
  if (alone) {
    // Nobody uses the channel: whatever segment exists is left over from a crash.
    ::shm_unlink(shm_name.c_str());
    if (mode == Mode::kSender) {
      ::unlink(lock_path.c_str());
      return nullptr;
    }
    fd = ::shm_open(shm_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    created = fd >= 0 && ::ftruncate(fd, kSegmentBytes) == 0;
    if (!created && fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  } else {
    fd = ::shm_open(shm_name.c_str(), O_RDWR | O_CLOEXEC, 0600);
  }
  if (fd < 0 || !user.Lock(LOCK_SH)) {
    if (fd >= 0) ::close(fd);
    if (alone) ::shm_unlink(shm_name.c_str());
    return nullptr;
  }
  void* base = Mappings().Acquire(fd);
  ::close(fd);
  if (!base) return nullptr;
  auto* header = static_cast<Header*>(base);
  if ((created && !InitHeader(header)) || header->magic != kMagic ||
      header->version != kLayoutVersion) {
    Mappings().Release(base, true);
    return nullptr;
  }
  return std::make_unique<ShmChannel>(header, user.Release(), shm_name, lock_path, guard_path,
                                      mode);
}

}  // namespace platform
