/*
 * Derives a 16-byte identifier from hardware facts and keeps it stable across runs and processes.
 * MachineIdBytes opens the shared section, and MachineIdFromSection lets one process compute while
 * the others wait for its bytes. Generate compares MD5 fingerprints of the current facts with
 * those in the profile file, then either returns the stored identifier or makes a new one and
 * writes it back. The state word in the section goes from 0 through 255 (computing) to 1 (ready).
 */
#include "velmark/device_id.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/files.h"
#include "platform/hardware_ids.h"
#include "platform/private_profile.h"
#include "platform/shared_memory.h"
#include "platform/text.h"
#include "velmark/velmark_log.h"
#include "velmark/velmark_utils.h"

namespace ZTMacID {
namespace {

constexpr uint32_t kNotComputed = 0;
constexpr uint32_t kComputing = 255;
constexpr uint32_t kReady = 1;

std::array<uint8_t, 16> Md5Raw(const std::string& text) {
  std::array<uint8_t, 16> out{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), out.data(), &size, EVP_md5(), nullptr);
  return out;
}

std::string HexOf(const uint8_t* bytes, size_t size) {
  return platform::HexText(bytes, size, platform::HexCase::kLower);
}

// Accepts exactly 32 digits of either case, two per byte: "1A" gives 1 * 16 + 10 = 26. On false,
// `id` may already be partly written.
bool ParseHexId(const std::string& text, std::array<uint8_t, 16>& id) {
  if (text.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    unsigned value = 0;
    for (int k = 0; k < 2; ++k) {
      char c = text[2 * i + k];
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    id[i] = static_cast<uint8_t>(value);
  }
  return true;
}

// The first adapter is taken whatever its type; a later one replaces it only if it is Ethernet or
// PPP and has a strictly lower rating. With ratings 2, 2, 1 on Ethernet adapters the third wins,
// and with 2, 2 the first stays.
std::array<uint8_t, 6> ChooseMac() {
  std::array<uint8_t, 6> mac{};
  bool have = false;
  int rating = 3;
  for (const platform::NetworkAdapter& adapter : platform::NetworkAdapters()) {
    if (!have) {
      mac = adapter.mac;
      rating = adapter.rating;
      have = true;
    } else if ((adapter.type == platform::kAdapterTypeEthernet ||
                adapter.type == platform::kAdapterTypePpp) &&
               adapter.rating < rating) {
      mac = adapter.mac;
      rating = adapter.rating;
    }
  }
  // With no adapter, or an all-zero address, a fixed address stands in, so machines in that case
  // differ only by their other facts.
  if (mac == std::array<uint8_t, 6>{}) mac = {0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F};
  return mac;
}

}  // namespace

std::string Md5Hex(const std::string& text) {
  auto raw = Md5Raw(text);
  return HexOf(raw.data(), raw.size());
}

Factors CSeqIDGenerator::CurrentFactors() {
  Factors f;
  auto mac = ChooseMac();
  f.mac_text = HexOf(mac.data(), mac.size());
  if (auto disk = platform::FirstDiskIdentity())
    f.disk_text = disk->serial + disk->model + disk->revision;
  std::string brand = platform::ProcessorBrandString();
  if (!brand.empty()) f.cpu_text = brand;
  return f;
}

std::string CSeqIDGenerator::ProfilePath() {
  std::string folder = velmark::RoamingSubfolder("velmark");
  return folder.empty() ? "" : folder + "GlobalMgr.db";
}

bool CSeqIDGenerator::Generate(std::array<uint8_t, 16>& id) {
  Factors f = CurrentFactors();
  std::string mac_fp = Md5Hex(f.mac_text);
  // A missing fact gets an empty fingerprint, not the MD5 of an empty text, so that the count of
  // stored facts below leaves it out.
  std::string disk_fp = f.disk_text ? Md5Hex(*f.disk_text) : "";
  std::string cpu_fp = f.cpu_text ? Md5Hex(*f.cpu_text) : "";
  std::string path = ProfilePath();
  bool existed = !path.empty() && platform::PathExists(path);

  bool include_cpu = false;
  if (existed) {
    auto read = [&](const char* key) {
      return platform::GetPrivateProfileString("Profile", key, "", path, 32);
    };
    std::string c1 = read("config1"), c2 = read("config2"), c3 = read("config3"),
                c4 = read("config4");
    int c5 = platform::GetPrivateProfileInt("Profile", "config5", 0, path);
    std::array<uint8_t, 16> stored_id{};
    if (ParseHexId(c1, stored_id)) {
      auto same = [](const std::string& a, const std::string& b) {
        return platform::EqualsNoCase(a, b);
      };
      // The processor must agree, and then either the network card or the disk: replacing one of
      // these two keeps the identifier. Facts missing on both sides compare equal as empty texts.
      bool match = same(c4, cpu_fp) && (same(c2, mac_fp) || same(c3, disk_fp));
      int now = 1 + (f.disk_text ? 1 : 0) + (f.cpu_text ? 1 : 0);
      int stored = !c2.empty() + !c3.empty() + !c4.empty();
      // A newly visible fact forces a new identifier: with MAC and processor stored (2) and a disk
      // now found as well (3), 3 <= 2 fails. A fact that has disappeared does not, as long as the
      // match holds.
      if (match && now <= stored) {
        // The file is left as it was, so the fingerprints remain those of the first facts. If the
        // card changes and later the disk too, neither matches any more and a new identifier is
        // made.
        id = stored_id;
        return true;
      }
      // Needs a profile whose config5 is 0 or absent; the files written below carry 1 and so do
      // not come here. As the processor is known and the count is not 3, the disk must be missing
      // now.
      include_cpu =
          c5 == 0 && f.cpu_text && (c2.empty() || c3.empty()) && now != 3 && now >= stored;
    }
  }
  std::string material = f.mac_text;
  if (f.disk_text) material += *f.disk_text;
  if (include_cpu) material += *f.cpu_text;
  // The identifier depends on the exact text and order of the facts: MAC, disk, then processor,
  // with nothing between them.
  id = Md5Raw(material);
  if (!path.empty()) {
    std::string text = "[Profile]\r\nconfig1=" + HexOf(id.data(), id.size()) +
                       "\r\nconfig2=" + mac_fp + "\r\nconfig3=" + disk_fp +
                       "\r\nconfig4=" + cpu_fp + "\r\nconfig5=1\r\n";
    platform::WriteWholeFile(path, text);
  }
  return true;
}

}  // namespace ZTMacID

namespace velmark {

std::string FormatDeviceId(const std::array<uint8_t, 16>& bytes) {
  return platform::HexText(bytes.data(), bytes.size(), platform::HexCase::kLower);
}

// `bytes` must be aligned for a 32-bit atomic and span at least 32 bytes: the state word at 0 and
// the identifier at 16 to 31.
std::array<uint8_t, 16> MachineIdFromSection(uint8_t* bytes, std::chrono::milliseconds wait_limit) {
  std::array<uint8_t, 16> id{};
  std::atomic_ref<uint32_t> state(*reinterpret_cast<uint32_t*>(bytes));
  auto compute = [&] {
    ZTMacID::CSeqIDGenerator().Generate(id);
    std::memcpy(bytes + 16, id.data(), 16);
    // The state changes after the copy; the other way round, a waiting process could read the
    // bytes before they are there.
    state.exchange(1);
    return id;
  };
  uint32_t expected = 0;
  // Only the caller that turns 0 into 255 computes here. One that finds 1 passes the loop below
  // and copies the finished bytes at once.
  if (state.compare_exchange_strong(expected, 255)) return compute();
  auto deadline = std::chrono::steady_clock::now() + wait_limit;
  while (state.load() == 255) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // The computing process died (or hangs): compute here and finish its work.
      VLOG_ERROR("device id state stuck, computing it here");
      return compute();
    }
    std::this_thread::yield();
  }
  std::memcpy(id.data(), bytes + 16, 16);
  return id;
}

std::array<uint8_t, 16> MachineIdBytes(std::chrono::milliseconds wait_limit) {
  // Held for the life of the process, as a loaded image holds its shared section.
  static platform::SharedMemoryResult* const held =
      new platform::SharedMemoryResult(platform::ImageSharedSection(".ZTGuid", 32));
  if (!held->block.IsValid()) {
    // Without the shared section each process computes the identifier on its own (same facts,
    // same profile file, same result).
    std::array<uint8_t, 16> id{};
    ZTMacID::CSeqIDGenerator().Generate(id);
    return id;
  }
  return MachineIdFromSection(static_cast<uint8_t*>(held->block.data()), wait_limit);
}

}  // namespace velmark
