// The physical floor for the IPC benchmark: message slots in a POSIX shared-memory segment, handed
// between two processes with process-shared semaphores (futex underneath). No framing, no names,
// no broadcast, no recovery from dead peers: only what moving a message between processes must
// cost on this machine. Two one-way queues of `depth` slots each: queue 0 carries messages out,
// queue 1 back; with depth 1 the round trip is the classic two-slot ping-pong.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace bench {

class ShmFloor {
 public:
  static constexpr size_t kSlotSize = 4096;
  static constexpr uint32_t kMaxDepth = 64;

  // Creates (and later unlinks) the segment, or opens one made by the other process.
  static ShmFloor* Create(const std::string& name, uint32_t depth);
  static ShmFloor* Open(const std::string& name);
  ~ShmFloor();

  // The next message of queue `q`: waits for it, copies it out, frees its slot.
  size_t Take(int q, char* out);
  // Waits for a free slot of queue `q` and fills it.
  void Put(int q, const char* data, size_t size);
  // Ends an echo loop waiting in the other process.
  void StopEcho();
  bool stopped() const;

 private:
  struct Queue {
    sem_t full;
    sem_t empty;
    uint32_t size[kMaxDepth];
    char slot[kMaxDepth][kSlotSize];
  };
  struct Segment {
    uint32_t depth;
    std::atomic<int> stop;
    Queue queue[2];
  };
  ShmFloor(std::string name, Segment* segment, bool owner)
      : name_(std::move(name)), segment_(segment), owner_(owner) {}

  std::string name_;
  Segment* segment_;
  bool owner_;
  // Each queue has one producer and one consumer, so each side keeps its own position.
  uint64_t put_[2] = {0, 0};
  uint64_t take_[2] = {0, 0};
};

}  // namespace bench
