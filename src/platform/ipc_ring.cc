/*
 * Keeps the slot table and the byte ring in step. Senders ask Fits, make room with EvictDead or
 * SkipForLaggards if needed, then call Write; a receiver calls Claim once, then checks Holds and
 * HasUnread before ReadOne. A slot's read position holds back the space behind it, so the slowest
 * slot in use decides how much can be written.
 */
#include "platform/ipc_ring.h"

#include <algorithm>
#include <cstring>

namespace platform::ipc_ring {

// With no slot in use, *min_read is left untouched, so callers must check the result first.
bool Ring::OldestReader(uint64_t* min_read) const {
  bool any = false;
  for (const Slot& s : p_->slots) {
    if (!s.in_use) continue;
    *min_read = any ? std::min(*min_read, s.read_pos) : s.read_pos;
    any = true;
  }
  return any;
}

bool Ring::Fits(size_t size) const {
  uint64_t min_read = 0;
  // With write_pos at 4194300 and the slowest reader at 0, 4 bytes are free: room for an empty
  // message's prefix and nothing more.
  return OldestReader(&min_read) && kRingBytes - (p_->write_pos - min_read) >= 4 + uint64_t{size};
}

bool Ring::EvictDead() {
  bool freed = false;
  for (Slot& s : p_->slots) {
    if (s.in_use && !alive_(s)) {
      // Zeroing the slot also wipes its token, so a receiver evicted by mistake sees Holds fail.
      s = Slot{};
      freed = true;
    }
  }
  return freed;
}

bool Ring::EvictVanished() {
  bool freed = false;
  for (Slot& s : p_->slots) {
    if (s.in_use && !still_there_(s)) {
      s = Slot{};
      freed = true;
    }
  }
  return freed;
}

bool Ring::Claim(uint32_t pid, uint64_t start_time, size_t* index, uint64_t* token) {
  EvictDead();
  for (size_t i = 0; i < kMaxReceivers; ++i) {
    Slot& s = p_->slots[i];
    if (s.in_use) continue;
    s.pid = pid;
    s.start_time = start_time;
    s.read_pos = p_->write_pos;
    // Counting up before use makes the first token 1, which leaves 0 to mean "no slot".
    s.token = ++p_->next_token;
    s.waiting = 0;
    s.in_use = 1;
    *index = i;
    *token = s.token;
    return true;
  }
  *token = 0;
  return false;
}

bool Ring::Holds(size_t index, uint64_t token) const {
  const Slot& s = p_->slots[index];
  return token != 0 && s.in_use && s.token == token;
}

void Ring::Release(size_t index, uint64_t token) {
  if (Holds(index, token)) p_->slots[index] = Slot{};
}

size_t Ring::ReceiverCount() const {
  size_t n = 0;
  for (const Slot& s : p_->slots) n += s.in_use ? 1 : 0;
  return n;
}

void Ring::BeginWait(size_t index, uint64_t token) {
  if (Holds(index, token)) ++p_->slots[index].waiting;
}

void Ring::EndWait(size_t index, uint64_t token) {
  Slot& s = p_->slots[index];
  // The check against zero keeps the unsigned count from wrapping.
  if (Holds(index, token) && s.waiting > 0) --s.waiting;
}

bool Ring::AnyWaiting() const {
  for (const Slot& s : p_->slots) {
    if (s.in_use && s.waiting) return true;
  }
  return false;
}

void Ring::SkipForLaggards(size_t size) {
  while (!Fits(size)) {
    uint64_t min_read = 0;
    if (!OldestReader(&min_read)) return;
    // With readers at 0, 0 and 50 and a 46-byte message at 0, next is 50: both laggards move there
    // together and the third loses nothing.
    uint64_t next = min_read + 4 + LengthAt(min_read);
    for (Slot& s : p_->slots) {
      if (s.in_use && s.read_pos == min_read) s.read_pos = std::min(next, p_->write_pos);
    }
  }
}

void Ring::Write(std::span<const uint8_t> message) {
  uint8_t len[4];
  uint32_t size = static_cast<uint32_t>(message.size());
  // Lowest byte first: a size of 300 is stored as 44, 1, 0, 0.
  for (int i = 0; i < 4; ++i) len[i] = static_cast<uint8_t>(size >> (8 * i));
  CopyIn(p_->write_pos, len, 4);
  CopyIn(p_->write_pos + 4, message.data(), message.size());
  // Moved last: a writer that dies earlier leaves bytes no reader counts as unread, and the next
  // Write overwrites them.
  p_->write_pos += 4 + message.size();
}

std::vector<uint8_t> Ring::ReadOne(size_t index) {
  Slot& slot = p_->slots[index];
  // A length that a crashed writer left torn cannot make us read past what was written.
  uint32_t size = std::min<uint32_t>(LengthAt(slot.read_pos),
                                     static_cast<uint32_t>(p_->write_pos - slot.read_pos - 4));
  std::vector<uint8_t> message(size);
  CopyOut(slot.read_pos + 4, message.data(), size);
  slot.read_pos += 4 + size;
  return message;
}

void Ring::CopyIn(uint64_t pos, const uint8_t* data, size_t size) {
  if (size == 0) return;  // an empty message may come with no buffer at all
  size_t at = pos % kRingBytes;
  // A run that crosses the end is split: 4 bytes at position 4194302 put 2 at the end and 2 at the
  // start.
  size_t first = std::min<size_t>(size, kRingBytes - at);
  std::memcpy(bytes_ + at, data, first);
  std::memcpy(bytes_, data + first, size - first);
}

void Ring::CopyOut(uint64_t pos, uint8_t* data, size_t size) const {
  if (size == 0) return;
  size_t at = pos % kRingBytes;
  size_t first = std::min<size_t>(size, kRingBytes - at);
  std::memcpy(data, bytes_ + at, first);
  std::memcpy(data + first, bytes_, size - first);
}

uint32_t Ring::LengthAt(uint64_t pos) const {
  uint8_t len[4];
  CopyOut(pos, len, 4);
  return len[0] | (len[1] << 8) | (len[2] << 16) | (static_cast<uint32_t>(len[3]) << 24);
}

}  // namespace platform::ipc_ring
