/*
 * Passes messages between two processes through one shared mapping, copying each in and out.
 * Create must finish before the other process calls Open, since it sets the depth and semaphores
 * there. Put waits on empty and posts full, Take the reverse, so a slot is not refilled before it
 * is copied out.
 */
#include "shm_floor.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace bench {

ShmFloor* ShmFloor::Create(const std::string& name, uint32_t depth) {
  if (depth == 0 || depth > kMaxDepth) return nullptr;
  // A leftover segment of this name would make O_EXCL fail.
  shm_unlink(name.c_str());
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, sizeof(Segment)) != 0) {
    close(fd);
    return nullptr;
  }
  void* p = mmap(nullptr, sizeof(Segment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return nullptr;
  auto* segment = new (p) Segment();
  segment->depth = depth;
  for (Queue& q : segment->queue) {
    sem_init(&q.full, 1, 0);
    // With depth 2, two Puts pass before a third waits for a Take.
    sem_init(&q.empty, 1, depth);
  }
  return new ShmFloor(name, segment, true);
}

ShmFloor* ShmFloor::Open(const std::string& name) {
  int fd = shm_open(name.c_str(), O_RDWR, 0);
  if (fd < 0) return nullptr;
  void* p = mmap(nullptr, sizeof(Segment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return nullptr;
  return new ShmFloor(name, static_cast<Segment*>(p), false);
}

ShmFloor::~ShmFloor() {
  munmap(segment_, sizeof(Segment));
  if (owner_) shm_unlink(name_.c_str());
}

size_t ShmFloor::Take(int q, char* out) {
  Queue& queue = segment_->queue[q];
  // A signal can interrupt sem_wait, so the wait is repeated.
  while (sem_wait(&queue.full) != 0) {
  }
  uint32_t s = take_[q]++ % segment_->depth;
  size_t size = queue.size[s];
  std::memcpy(out, queue.slot[s], size);
  sem_post(&queue.empty);
  return size;
}

void ShmFloor::Put(int q, const char* data, size_t size) {
  Queue& queue = segment_->queue[q];
  while (sem_wait(&queue.empty) != 0) {
  }
  uint32_t s = put_[q]++ % segment_->depth;
  std::memcpy(queue.slot[s], data, size);
  queue.size[s] = static_cast<uint32_t>(size);
  sem_post(&queue.full);
}

void ShmFloor::StopEcho() {
  // Set before the empty message, so the woken peer finds stopped() true.
  segment_->stop.store(1);
  Put(0, "", 0);
}

bool ShmFloor::stopped() const { return segment_->stop.load() != 0; }

}  // namespace bench
