// A channel is one paging-file mapping holding a byte ring and one read position per receiver,
// guarded by a named kernel mutex, with two named manual-reset events (data written, space freed).
// A kernel mutex whose holder dies is handed to the next waiter as abandoned; the ring's state is
// consistent at every step that writes it (positions move only after the bytes are copied), so
// the next holder simply goes on. An event set while a waiter was between its check and its wait
// can be reset by another receiver, so waits are cut into short slices and the state is checked
// again after each. The kernel drops the mapping, the mutex and the events with their last handle,
// however their users end.
#include "platform/ipc_channel.h"

#include "platform/ipc_ring.h"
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

using ipc_ring::kDefaultSendTimeoutMs;
using ipc_ring::kLayoutVersion;
using ipc_ring::kMagic;
using ipc_ring::Slot;
constexpr DWORD kWaitSliceMs = 20;

struct alignas(64) Header {
  uint32_t magic;
  uint32_t version;
  ipc_ring::Positions ring;
};

constexpr size_t kSegmentBytes = sizeof(Header) + ipc_ring::kRingBytes;

uint64_t StartTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The kernel keeps a dead receiver's slot only until a sender checks: no cheaper check needed.
bool Listed(const Slot&) { return true; }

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
        ring_(&o_.header->ring, reinterpret_cast<uint8_t*>(o_.header) + sizeof(Header), SlotAlive,
              Listed),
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
    auto deadline =
        Clock::now() + std::chrono::milliseconds(timeout_ms ? timeout_ms : kDefaultSendTimeoutMs);
    bool checked_liveness = false;
    for (;;) {
      {
        MutexLock lock(o_.mutex.get());
        if (!lock.ok()) return false;
        uint64_t min_read = 0;
        if (!ring_.OldestReader(&min_read)) return false;
        if (ring_.Fits(message.size())) {
          ring_.Write(message);
          ::SetEvent(o_.data_event.get());
          return true;
        }
        if (!checked_liveness) {
          ring_.EvictDead();
          checked_liveness = true;
          continue;
        }
        if (Clock::now() >= deadline) {
          ring_.SkipForLaggards(message.size());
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
        if (!ring_.Holds(slot_index_, token_)) {
          // Cleared as dead by mistake: carry on.
          ring_.Claim(own_pid_, own_start_time_, &slot_index_, &token_);
        } else if (ring_.HasUnread(slot_index_)) {
          std::vector<uint8_t> message = ring_.ReadOne(slot_index_);
          ::SetEvent(o_.space_event.get());
          return message;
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
    ring_.EvictDead();
    return ring_.ReceiverCount();
  }

 private:
  void Register() {
    own_pid_ = ::GetCurrentProcessId();
    own_start_time_ = StartTime(::GetCurrentProcess());
    MutexLock lock(o_.mutex.get());
    if (lock.ok()) ring_.Claim(own_pid_, own_start_time_, &slot_index_, &token_);
  }

  void Unregister() {
    MutexLock lock(o_.mutex.get());
    if (!lock.ok()) return;
    ring_.Release(slot_index_, token_);
    ::SetEvent(o_.space_event.get());
  }

  Objects o_;
  Header* header_;
  ipc_ring::Ring ring_;
  Handle interrupt_;
  Mode mode_;
  size_t slot_index_ = 0;
  uint32_t own_pid_ = 0;
  uint64_t own_start_time_ = 0;
  uint64_t token_ = 0;  // 0: the channel was full, this receiver gets nothing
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
      std::none_of(std::begin(header->ring.slots), std::end(header->ring.slots), SlotAlive)) {
    ::UnmapViewOfFile(view);
    return nullptr;  // only other senders (or dead receivers) hold the channel
  }
  o.header = header;
  return std::make_unique<MappedChannel>(std::move(o), mode);
}

}  // namespace platform
