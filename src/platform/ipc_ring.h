// The part of an IPC channel that both backends keep in shared memory alike: a byte ring of
// length-prefixed messages and one read position per receiver. The backends add the lock and the
// wake-ups (a robust mutex and futexes; a kernel mutex and events) and say how a receiver's
// process is known to be alive. Every operation here runs under the channel's lock.
//
// Senders do not ask after every receiver's process on every message: a dead receiver's slot
// holds space only until the ring runs short (then the full check clears it) or until the
// backend's next sweep of vanished processes. A receiver marks its slot while it waits, so that a
// backend whose wake-up costs a system call can skip it when nobody waits; the mark goes with the
// slot, so a receiver killed while waiting leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform::ipc_ring {

constexpr uint32_t kMagic = 0x5A495043;  // "ZIPC"
// Part of every channel's object name: builds with other layouts never meet in one segment.
constexpr uint32_t kLayoutVersion = 3;
constexpr size_t kMaxReceivers = 32;
constexpr uint64_t kRingBytes = 4u << 20;
constexpr uint32_t kDefaultSendTimeoutMs = 1000;

struct Slot {
  uint32_t in_use;
  uint32_t pid;
  uint64_t start_time;  // with the pid, names one process: pids are reused
  uint64_t read_pos;
  uint64_t token;    // tells a receiver whether its slot was taken from it
  uint32_t waiting;  // threads of the receiver waiting for data
  uint32_t reserved;
};

// Positions only ever grow; a byte's place in the ring is its position modulo kRingBytes.
struct Positions {
  uint64_t write_pos;
  uint64_t next_token;
  Slot slots[kMaxReceivers];
};

class Ring {
 public:
  using AliveCheck = bool (*)(const Slot&);
  // `alive` is the full check of a slot's process; `still_there` a cheap one that may answer yes
  // for a dead process (its slot is then cleared when space runs out).
  Ring(Positions* positions, uint8_t* bytes, AliveCheck alive, AliveCheck still_there)
      : p_(positions), bytes_(bytes), alive_(alive), still_there_(still_there) {}

  // The read position of the receiver furthest behind; false when nobody receives.
  bool OldestReader(uint64_t* min_read) const;
  // Whether a message of `size` bytes fits now; false also when nobody receives.
  bool Fits(size_t size) const;
  // Clears the slots of dead receivers; true when one was cleared.
  bool EvictDead();
  // The cheap sweep: clears the slots whose process `still_there` says is gone.
  bool EvictVanished();
  // Takes a free slot for a receiver that reads from now on; false when the channel is full.
  // The slot is marked used last, so a process killed half-way leaves a free slot, never one that
  // looks alive for ever and holds every sender back.
  bool Claim(uint32_t pid, uint64_t start_time, size_t* index, uint64_t* token);
  // Whether the slot is still the one Claim gave (a sender may clear a slot it took for dead).
  bool Holds(size_t index, uint64_t token) const;
  void Release(size_t index, uint64_t token);
  bool HasUnread(size_t index) const { return p_->slots[index].read_pos != p_->write_pos; }
  size_t ReceiverCount() const;
  // A receiver's thread marks its slot before it waits for data and unmarks it under the lock
  // after the wait; the sender wakes the receivers only when a slot is marked.
  void BeginWait(size_t index, uint64_t token);
  void EndWait(size_t index, uint64_t token);
  bool AnyWaiting() const;
  // Moves the receivers furthest behind past their oldest messages until `size` bytes fit: they
  // lose those messages but stay connected.
  void SkipForLaggards(size_t size);
  // Appends a message that fits.
  void Write(std::span<const uint8_t> message);
  // The receiver's next message; the caller knows there is one.
  std::vector<uint8_t> ReadOne(size_t index);
  // The receiver's unread messages, oldest first, as many as fit in about `max_bytes` (one at
  // least): one turn of the lock takes what a busy sender has written.
  template <typename Out>
  void ReadMany(size_t index, size_t max_bytes, Out* out) {
    size_t taken = 0;
    do {
      out->push_back(ReadOne(index));
      taken += out->back().size() + 4;
    } while (HasUnread(index) && taken < max_bytes);
  }

 private:
  void CopyIn(uint64_t pos, const uint8_t* data, size_t size);
  void CopyOut(uint64_t pos, uint8_t* data, size_t size) const;
  uint32_t LengthAt(uint64_t pos) const;

  Positions* p_;
  uint8_t* bytes_;
  AliveCheck alive_;
  AliveCheck still_there_;
};

}  // namespace platform::ipc_ring
