// A channel is one paging-file mapping holding a byte ring and one read position per receiver,
// guarded by a named kernel mutex, with two named manual-reset events (data written, space freed).
// A kernel mutex whose holder dies is handed to the next waiter as abandoned; the ring's state is
// consistent at every step that writes it (positions move only after the bytes are copied), so
// the next holder simply goes on. An event set while a waiter was between its check and its wait
// can be reset by another receiver, so waits are cut into short slices and the state is checked
// again after each. The kernel drops the mapping, the mutex and the events with their last handle,
// however their users end.
#include "platform/ipc_channel.h"

#include "platform/win32_util_win.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using win32::Handle;

constexpr uint32_t kMagic = 0x5A495043;  // "ZIPC"
constexpr uint32_t kLayoutVersion = 1;
constexpr size_t kMaxReceivers = 32;
constexpr uint64_t kRingBytes = 4u << 20;
constexpr uint32_t kDefaultSendTimeoutMs = 1000;
constexpr DWORD kWaitSliceMs = 20;

struct Slot {
  uint32_t in_use;
  uint32_t pid;
  uint64_t start_time;  // the process's creation time (FILETIME); pids are reused
  uint64_t read_pos;
  uint64_t token;  // tells a receiver whether its slot was taken from it
};

struct alignas(64) Header {
  uint32_t magic;
  uint32_t version;
  uint64_t write_pos;
  uint64_t next_token;
  Slot slots[kMaxReceivers];
};

constexpr size_t kSegmentBytes = sizeof(Header) + kRingBytes;

uint64_t StartTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

bool SlotAlive(const Slot& slot) {
  if (!slot.in_use || slot.pid == 0) return false;
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, slot.pid));
  DWORD code = 0;
  return process.valid() && ::GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE &&
         StartTime(process.get()) == slot.start_time;
}

class MutexLock {
 public:
  explicit MutexLock(HANDLE mutex) : mutex_(mutex) {
    DWORD r = ::WaitForSingleObject(mutex_, INFINITE);
    ok_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;  // abandoned: see the note at the top
  }
  ~MutexLock() {
    if (ok_) ::ReleaseMutex(mutex_);
  }
  bool ok() const { return ok_; }

 private:
  HANDLE mutex_;
  bool ok_ = false;
};

struct Objects {
  Handle mapping;
  Handle mutex;
  Handle data_event;
  Handle space_event;
  Header* header = nullptr;
};

class MappedChannel : public IpcChannel {
 public:
  MappedChannel(Objects objects, Mode mode)
      : o_(std::move(objects)),
        header_(o_.header),
        ring_(reinterpret_cast<uint8_t*>(o_.header) + sizeof(Header)),
        interrupt_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        mode_(mode) {
    if (mode_ == Mode::kReceiver) Register();
  }

  ~MappedChannel() override {
    if (mode_ == Mode::kReceiver) Unregister();
    ::UnmapViewOfFile(header_);
  }

  bool Send(std::span<const uint8_t> message, uint32_t timeout_ms) override {
    if (message.size() > kMaxMessageSize) return false;
    const uint64_t needed = 4 + message.size();
    auto deadline =
        Clock::now() + std::chrono::milliseconds(timeout_ms ? timeout_ms : kDefaultSendTimeoutMs);
    bool checked_liveness = false;
    for (;;) {
      {
        MutexLock lock(o_.mutex.get());
        if (!lock.ok()) return false;
        uint64_t min_read = 0;
        if (!OldestReader(&min_read)) return false;
        if (kRingBytes - (header_->write_pos - min_read) >= needed) {
          Write(message);
          return true;
        }
        if (!checked_liveness) {
          EvictDead();
          checked_liveness = true;
          continue;
        }
        if (Clock::now() >= deadline) {
          SkipForLaggards(needed);
          continue;
        }
        ::ResetEvent(o_.space_event.get());
      }
      ::WaitForSingleObject(o_.space_event.get(), kWaitSliceMs);
    }
  }

  std::optional<std::vector<uint8_t>> Receive(uint32_t timeout_ms) override {
    if (mode_ != Mode::kReceiver) return std::nullopt;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (interrupted_.load()) return std::nullopt;
      {
        MutexLock lock(o_.mutex.get());
        if (!lock.ok()) return std::nullopt;
        Slot& slot = header_->slots[slot_index_];
        if (!slot.in_use || slot.token != token_) {
          RegisterLocked();  // cleared as dead by mistake: carry on
        } else if (slot.read_pos != header_->write_pos) {
          return ReadOne(slot);
        }
        ::ResetEvent(o_.data_event.get());
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      HANDLE waits[] = {o_.data_event.get(), interrupt_.get()};
      ::WaitForMultipleObjects(2, waits, FALSE,
                               static_cast<DWORD>(std::min<int64_t>(left.count(), kWaitSliceMs)));
    }
  }

  void Interrupt() override {
    interrupted_.store(true);
    ::SetEvent(interrupt_.get());
  }

  size_t ReceiverCount() override {
    MutexLock lock(o_.mutex.get());
    if (!lock.ok()) return 0;
    EvictDead();
    size_t n = 0;
    for (const Slot& s : header_->slots) n += s.in_use ? 1 : 0;
    return n;
  }

 private:
  void Register() {
    own_pid_ = ::GetCurrentProcessId();
    own_start_time_ = StartTime(::GetCurrentProcess());
    MutexLock lock(o_.mutex.get());
    if (lock.ok()) RegisterLocked();
  }

  // The slot is claimed last, so a process killed half-way leaves a free slot.
  void RegisterLocked() {
    EvictDead();
    for (size_t i = 0; i < kMaxReceivers; ++i) {
      Slot& s = header_->slots[i];
      if (s.in_use) continue;
      s.pid = own_pid_;
      s.start_time = own_start_time_;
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
    MutexLock lock(o_.mutex.get());
    if (!lock.ok()) return;
    Slot& s = header_->slots[slot_index_];
    if (s.in_use && s.token == token_) s = Slot{};
    ::SetEvent(o_.space_event.get());
  }

  bool OldestReader(uint64_t* min_read) {
    bool any = false;
    for (const Slot& s : header_->slots) {
      if (!s.in_use) continue;
      *min_read = any ? std::min(*min_read, s.read_pos) : s.read_pos;
      any = true;
    }
    return any;
  }

  void EvictDead() {
    for (Slot& s : header_->slots) {
      if (s.in_use && !SlotAlive(s)) s = Slot{};
    }
  }

  // Moves the receivers furthest behind past their oldest messages until `needed` bytes fit: they
  // lose those messages but stay connected.
  void SkipForLaggards(uint64_t needed) {
    for (;;) {
      uint64_t min_read = 0;
      if (!OldestReader(&min_read) || kRingBytes - (header_->write_pos - min_read) >= needed) {
        return;
      }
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
    if (size == 0) return;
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
    ::SetEvent(o_.data_event.get());
  }

  std::vector<uint8_t> ReadOne(Slot& slot) {
    uint8_t len[4];
    CopyOut(slot.read_pos, len, 4);
    uint32_t size = len[0] | (len[1] << 8) | (len[2] << 16) | (static_cast<uint32_t>(len[3]) << 24);
    size = std::min<uint32_t>(size, static_cast<uint32_t>(header_->write_pos - slot.read_pos - 4));
    std::vector<uint8_t> message(size);
    CopyOut(slot.read_pos + 4, message.data(), size);
    slot.read_pos += 4 + size;
    ::SetEvent(o_.space_event.get());
    return message;
  }

  Objects o_;
  Header* header_;
  uint8_t* ring_;
  Handle interrupt_;
  Mode mode_;
  size_t slot_index_ = 0;
  uint32_t own_pid_ = 0;
  uint64_t own_start_time_ = 0;
  uint64_t token_ = 0;
  std::atomic<bool> interrupted_{false};
};

}  // namespace

std::unique_ptr<IpcChannel> IpcChannel::Connect(std::string_view name, Mode mode, IpcNamespace ns) {
  if (name.empty()) return nullptr;
  std::string base = std::string(ns == IpcNamespace::kGlobal ? "Global\\" : "Local\\") +
                     "zenvora-ipc" + std::to_string(kLayoutVersion) + "-" + std::string(name);
  std::wstring object = win32::KernelObjectName(base);
  if (object.empty()) return nullptr;
  // Kernel object names may not hold a backslash after the namespace.
  size_t after_ns = object.find(L'\\') + 1;
  std::replace(object.begin() + static_cast<std::ptrdiff_t>(after_ns), object.end(), L'\\', L'/');

  Objects o;
  o.mutex.reset(::CreateMutexW(nullptr, FALSE, (object + L"-lock").c_str()));
  if (!o.mutex.valid()) return nullptr;
  MutexLock lock(o.mutex.get());
  if (!lock.ok()) return nullptr;
  if (mode == Mode::kSender) {
    o.mapping.reset(::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, object.c_str()));
    if (!o.mapping.valid()) return nullptr;  // nobody receives
  } else {
    o.mapping.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                         static_cast<DWORD>(uint64_t{kSegmentBytes} >> 32),
                                         static_cast<DWORD>(kSegmentBytes), object.c_str()));
    if (!o.mapping.valid()) return nullptr;
  }
  o.data_event.reset(::CreateEventW(nullptr, TRUE, FALSE, (object + L"-data").c_str()));
  o.space_event.reset(::CreateEventW(nullptr, TRUE, FALSE, (object + L"-space").c_str()));
  if (!o.data_event.valid() || !o.space_event.valid()) return nullptr;
  void* view = ::MapViewOfFile(o.mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, kSegmentBytes);
  if (!view) return nullptr;
  auto* header = static_cast<Header*>(view);
  // A fresh mapping is zero-filled; the first user under the lock lays it out.
  if (header->magic == 0) {
    header->version = kLayoutVersion;
    header->magic = kMagic;
  }
  if (header->magic != kMagic || header->version != kLayoutVersion) {
    ::UnmapViewOfFile(view);
    return nullptr;
  }
  if (mode == Mode::kSender &&
      std::none_of(std::begin(header->slots), std::end(header->slots), SlotAlive)) {
    ::UnmapViewOfFile(view);
    return nullptr;  // only other senders (or dead receivers) hold the channel
  }
  o.header = header;
  return std::make_unique<MappedChannel>(std::move(o), mode);
}

}  // namespace platform
