// A channel is one POSIX shared-memory segment holding a byte ring, a robust process-shared mutex,
// one read position per receiver and two futex words (data written, space freed). Waiting uses
// futexes rather than condition variables because a waiter killed inside a condition variable
// corrupts it for everybody; a futex keeps no waiter state.
//
// Lifetime: every user holds a shared flock on the channel's lock file; connecting and
// disconnecting happen under an exclusive guard lock of the namespace. A user that finds nobody
// else holding the lock file knows the segment (if any) is stale or its own, so the last user to
// leave unlinks it and the next one to arrive recreates it, even after crashes.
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
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/machine.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kMagic = 0x5A495043;  // "ZIPC"
constexpr uint32_t kLayoutVersion = 1;
constexpr size_t kMaxReceivers = 32;
constexpr uint64_t kRingBytes = 4u << 20;
constexpr uint32_t kDefaultSendTimeoutMs = 1000;

struct Slot {
  uint32_t in_use;
  int32_t pid;
  uint64_t start_time;
  uint64_t read_pos;
  uint64_t token;  // tells a receiver whether its slot was taken from it
};

struct alignas(64) Header {
  uint32_t magic;
  uint32_t version;
  pthread_mutex_t mutex;
  uint64_t write_pos;
  uint64_t next_token;
  std::atomic<uint32_t> data_seq;
  std::atomic<uint32_t> space_seq;
  Slot slots[kMaxReceivers];
};

constexpr size_t kSegmentBytes = sizeof(Header) + kRingBytes;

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

// A slot names its process by pid and start time; pid 0 would make kill() ask about our own
// process group and /proc answer nothing, so such a slot never counts as alive.
bool SlotAlive(const Slot& slot) {
  return slot.in_use && slot.pid > 0 && ::kill(slot.pid, 0) == 0 &&
         ProcessStartTime(slot.pid) == slot.start_time;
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
        ring_(reinterpret_cast<uint8_t*>(header) + sizeof(Header)),
        lock_fd_(lock_fd),
        shm_name_(std::move(shm_name)),
        lock_path_(std::move(lock_path)),
        guard_path_(std::move(guard_path)),
        mode_(mode) {
    if (mode_ == Mode::kReceiver) Register();
  }

  ~ShmChannel() override {
    if (mode_ == Mode::kReceiver) Unregister();
    ::munmap(header_, kSegmentBytes);
    FileLock guard(guard_path_);
    guard.Lock(LOCK_EX);
    // Upgrading our shared lock succeeds only when nobody else uses the channel.
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
      ::shm_unlink(shm_name_.c_str());
      ::unlink(lock_path_.c_str());
    }
    ::close(lock_fd_);
  }

  bool Send(std::span<const uint8_t> message, uint32_t timeout_ms) override {
    if (message.size() > kMaxMessageSize) return false;
    const uint64_t needed = 4 + message.size();
    auto deadline =
        Clock::now() + std::chrono::milliseconds(timeout_ms ? timeout_ms : kDefaultSendTimeoutMs);
    bool checked_liveness = false;
    for (;;) {
      uint32_t seq;
      {
        MutexLock lock(&header_->mutex);
        if (!lock.ok()) return false;
        uint64_t min_read = 0;
        if (!OldestReader(&min_read)) return false;
        if (kRingBytes - (header_->write_pos - min_read) < needed) {
          if (!checked_liveness) {
            EvictDead();
            checked_liveness = true;
            continue;
          }
          if (Clock::now() >= deadline) {
            SkipForLaggards(needed);
            continue;
          }
          seq = header_->space_seq.load();
        } else {
          Write(message);
          return true;
        }
      }
      FutexWait(&header_->space_seq, seq,
                std::min<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(50)));
    }
  }

  std::optional<std::vector<uint8_t>> Receive(uint32_t timeout_ms) override {
    if (mode_ != Mode::kReceiver) return std::nullopt;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (interrupted_.load()) return std::nullopt;
      uint32_t seq;
      {
        MutexLock lock(&header_->mutex);
        if (!lock.ok()) return std::nullopt;
        Slot& slot = header_->slots[slot_index_];
        if (!slot.in_use || slot.token != token_) {
          RegisterLocked(
              own_pid_,
              own_start_time_);  // cleared as dead by mistake (pid checks raced): carry on
        } else if (slot.read_pos != header_->write_pos) {
          return ReadOne(slot);
        }
        seq = header_->data_seq.load();
      }
      auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return std::nullopt;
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
    EvictDead();
    size_t n = 0;
    for (const Slot& s : header_->slots) n += s.in_use ? 1 : 0;
    return n;
  }

 private:
  void Register() {
    own_pid_ = ::getpid();
    own_start_time_ = ProcessStartTime(own_pid_);  // reads /proc: outside the lock
    MutexLock lock(&header_->mutex);
    if (lock.ok()) RegisterLocked(own_pid_, own_start_time_);
  }

  // The slot is claimed last, so a process killed half-way leaves a free slot, never one that
  // looks alive for ever and holds every sender back.
  void RegisterLocked(int pid, uint64_t start_time) {
    EvictDead();
    for (size_t i = 0; i < kMaxReceivers; ++i) {
      Slot& s = header_->slots[i];
      if (s.in_use) continue;
      s.pid = pid;
      s.start_time = start_time;
      s.read_pos = header_->write_pos;
      s.token = ++header_->next_token;
      s.in_use = 1;
      slot_index_ = i;
      token_ = s.token;
      return;
    }
    token_ = 0;  // channel full: this receiver gets nothing
  }

  void Unregister() {
    MutexLock lock(&header_->mutex);
    if (!lock.ok()) return;
    Slot& s = header_->slots[slot_index_];
    if (s.in_use && s.token == token_) s = Slot{};
    header_->space_seq.fetch_add(1);
    FutexWakeAll(&header_->space_seq);
  }

  bool OldestReader(uint64_t* min_read) {
    bool any = false;
    for (const Slot& s : header_->slots) {
      if (!s.in_use) continue;
      if (::kill(s.pid, 0) != 0)
        continue;  // cheap check; dead slots are cleared when space runs out
      *min_read = any ? std::min(*min_read, s.read_pos) : s.read_pos;
      any = true;
    }
    return any;
  }

  void EvictDead() {
    bool freed = false;
    for (Slot& s : header_->slots) {
      if (s.in_use && !SlotAlive(s)) {
        s = Slot{};
        freed = true;
      }
    }
    if (freed) header_->space_seq.fetch_add(1);
  }

  // Moves the receivers furthest behind past their oldest messages until `needed` bytes fit: they
  // lose those messages but stay connected.
  void SkipForLaggards(uint64_t needed) {
    for (;;) {
      uint64_t min_read = 0;
      if (!OldestReader(&min_read) || kRingBytes - (header_->write_pos - min_read) >= needed)
        return;
      uint8_t len[4];
      CopyOut(min_read, len, 4);
      uint64_t next =
          min_read + 4 + (len[0] | (len[1] << 8) | (len[2] << 16) | (uint64_t{len[3]} << 24));
      for (Slot& s : header_->slots) {
        if (s.in_use && s.read_pos == min_read) s.read_pos = std::min(next, header_->write_pos);
      }
    }
  }

  void CopyIn(uint64_t pos, const uint8_t* data, size_t size) {
    if (size == 0) return;  // an empty message may come with no buffer at all
    size_t at = pos % kRingBytes;
    size_t first = std::min<size_t>(size, kRingBytes - at);
    std::memcpy(ring_ + at, data, first);
    std::memcpy(ring_, data + first, size - first);
  }

  void CopyOut(uint64_t pos, uint8_t* data, size_t size) const {
    if (size == 0) return;
    size_t at = pos % kRingBytes;
    size_t first = std::min<size_t>(size, kRingBytes - at);
    std::memcpy(data, ring_ + at, first);
    std::memcpy(data + first, ring_, size - first);
  }

  void Write(std::span<const uint8_t> message) {
    uint8_t len[4];
    uint32_t size = static_cast<uint32_t>(message.size());
    for (int i = 0; i < 4; ++i) len[i] = static_cast<uint8_t>(size >> (8 * i));
    CopyIn(header_->write_pos, len, 4);
    CopyIn(header_->write_pos + 4, message.data(), message.size());
    header_->write_pos += 4 + message.size();
    header_->data_seq.fetch_add(1);
    FutexWakeAll(&header_->data_seq);
  }

  std::vector<uint8_t> ReadOne(Slot& slot) {
    uint8_t len[4];
    CopyOut(slot.read_pos, len, 4);
    uint32_t size = len[0] | (len[1] << 8) | (len[2] << 16) | (static_cast<uint32_t>(len[3]) << 24);
    size = std::min<uint32_t>(size, static_cast<uint32_t>(header_->write_pos - slot.read_pos - 4));
    std::vector<uint8_t> message(size);
    CopyOut(slot.read_pos + 4, message.data(), size);
    slot.read_pos += 4 + size;
    header_->space_seq.fetch_add(1);
    FutexWakeAll(&header_->space_seq);
    return message;
  }

  Header* header_;
  uint8_t* ring_;
  int lock_fd_;
  std::string shm_name_;
  std::string lock_path_;
  std::string guard_path_;
  Mode mode_;
  size_t slot_index_ = 0;
  int own_pid_ = 0;
  uint64_t own_start_time_ = 0;
  uint64_t token_ = 0;
  std::atomic<bool> interrupted_{false};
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
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string safe = SafeName(name);
  std::string lock_path = (dir / (safe + ".lock")).string();
  std::string guard_path = (dir / ".guard").string();
  std::string shm_name = "/zenvora-ipc" + std::to_string(kLayoutVersion) + "-" + m.id + "-" +
                         (ns == IpcNamespace::kGlobal ? "g" : "l") + "-" + safe;

  FileLock guard(guard_path);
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
  void* base = ::mmap(nullptr, kSegmentBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (base == MAP_FAILED) return nullptr;
  auto* header = static_cast<Header*>(base);
  if ((created && !InitHeader(header)) || header->magic != kMagic ||
      header->version != kLayoutVersion) {
    ::munmap(base, kSegmentBytes);
    return nullptr;
  }
  return std::make_unique<ShmChannel>(header, user.Release(), shm_name, lock_path, guard_path,
                                      mode);
}

}  // namespace platform
