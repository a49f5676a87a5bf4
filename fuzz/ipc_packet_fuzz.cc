// Feeds arbitrary channel messages to the packet reader and, for every packet it accepts, the
// packet's data to the readers of the store's app install state and install control: no input may
// crash them, an accepted packet must survive its wire form unchanged, and a reader that accepts a
// record must leave no error text. Seeds are in fuzz/corpus/ipc_packet/.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "impl/install_interface.h"
#include "ipc/ipc_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view wire(reinterpret_cast<const char*>(data), size);
  auto packet = ipc::DecodePacket(wire);
  if (!packet) return 0;
  auto encoded = ipc::EncodePacket(*packet);
  auto again = ipc::DecodePacket({reinterpret_cast<const char*>(encoded.data()), encoded.size()});
  if (!again || ipc::PacketToJson(*again) != ipc::PacketToJson(*packet)) __builtin_trap();

  std::string error;
  if (impl::ReadAppInstallState(packet->data, error) && !error.empty()) __builtin_trap();
  error.clear();
  if (impl::ReadInstallCtrl(packet->data, error) && !error.empty()) __builtin_trap();
  return 0;
}
