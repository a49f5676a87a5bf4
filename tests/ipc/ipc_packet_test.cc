/*
 * Checks the packet code without channels or threads: client type names, the wire form, the
 * refusal of malformed input, and the filter a receiver applies. Encoding produces compact JSON
 * with a closing NUL, and decoding reads up to that NUL and yields a packet or nothing. The filter
 * then decides from the target type, the two process ids and the self mark whether this process
 * handles the packet. The tests are mostly tables, so a new rule usually means a new row.
 */
#include "ipc/ipc_packet.h"

#include <gtest/gtest.h>

#include "ipc/client_type.h"
#include "ipc/ipc_context.h"

namespace ipc {
namespace {

TEST(ClientTypeName, ListedTypesAndUnknown) {
  struct Case {
    int32_t type;
    const char* name;
  } cases[] = {{10001, "AppStore"}, {10008, "Installer"}, {10011, "InstallerDownloader"},
               {20001, "PccrvSdk"}, {70001, "Tavrel"},    {10007, "UNKNOWN"},
               {0, "UNKNOWN"},      {12345, "UNKNOWN"},   {-1, "UNKNOWN"}};
  // Unlisted numbers, including zero and negative ones, share the name UNKNOWN. The mapping
  // therefore cannot be reversed for them: 12345 becomes UNKNOWN, which reads back as kUnknown.
  for (const Case& c : cases) EXPECT_EQ(ClientTypeName(c.type), c.name) << c.type;
  EXPECT_EQ(ClientTypeFromName("PccrvSdk"), kPccrvSdk);
  EXPECT_EQ(ClientTypeFromName("UNKNOWN"), kUnknown);
}

TEST(IpcPacket, WireFormIsCompactJsonWithNulAndOptionalMembersOnlyWhenSet) {
  IpcPacket p;
  p.from = 10008;
  p.to = 20001;
  p.msg_id = 80001;
  p.data = {{"status", "active"}};
  auto wire = EncodePacket(p);
  ASSERT_EQ(wire.back(), 0);
  // The closing NUL is left out of the text, since it belongs to the wire form and not to the
  // JSON.
  std::string text(wire.begin(), wire.end() - 1);
  // The JSON library sorts object keys by default, so the order is alphabetical and does not
  // follow the order of assignment.
  EXPECT_EQ(text, R"({"data":{"status":"active"},"from":10008,"msg_id":80001,"to":20001})");

  // False and zero are among the values set here on purpose: an optional member is written because
  // it is set, not because its value is nonzero.
  p.uac = true;
  p.handle_self_ipc = false;
  p.unique_id = "G";
  p.from_process_id = 42;
  p.to_process_id = 0;
  p.response_channel = "r";
  // The view points into a temporary that lives until the end of this statement, so the decoded
  // packet must own its strings. The view also includes the closing NUL, which the decoder has to
  // accept.
  auto back = DecodePacket(std::string_view(reinterpret_cast<const char*>(EncodePacket(p).data()),
                                            EncodePacket(p).size()));
  ASSERT_TRUE(back);
  EXPECT_EQ(PacketToJson(*back), PacketToJson(p));
}

// `depth` arrays inside each other.
std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(IpcPacket, MalformedInputIsRefused) {
  // The object is left open so that each row can add its own members and the closing brace.
  const std::string valid_head = R"({"from":1,"to":2,"msg_id":3)";
  // Wrapped to 32 bits, 4294977304 would become 10008, the installer's type, so it must be
  // refused. The outer object counts as a level: 63 arrays inside it make 64 and pass, 64 make 65
  // and fail. Brackets within a string are not nesting, which is why 200 of them pass.
  struct Case {
    std::string wire;
    bool ok;
  } cases[] = {
      {valid_head + R"(,"data":null})", true},
      {valid_head + R"(,"data":{}})" + std::string(1, '\0') + "trailing junk", true},
      {"", false},
      {"not json", false},
      {"[1,2]", false},
      {valid_head + "}", false},                              // no data
      {R"({"from":"1","to":2,"msg_id":3,"data":0})", false},  // from as text
      {R"({"from":1.5,"to":2,"msg_id":3,"data":0})", false},  // fractional
      {valid_head + R"(,"data":0,"uac":"yes"})", false},
      {valid_head + R"(,"data":0,"to_process_id":-1})", false},
      {valid_head + R"(,"data":0,"unique_id":5})", false},
      {valid_head + R"(,"data":0,"response_channel":null})", false},
      {std::string(1 << 20, '{'), false},
      {"\xff\xfe{}", false},
      // Numbers that do not fit the 32-bit members are not wrapped into another client type.
      {R"({"from":1,"to":4294977304,"msg_id":3,"data":0})", false},
      {R"({"from":1,"to":2,"msg_id":-2147483649,"data":0})", false},
      {R"({"from":-2147483648,"to":2147483647,"msg_id":3,"data":0})", true},
      // Nesting: what a store sends is shallow; a deeply nested payload that fits a channel
      // message would overflow the stack of whoever copies or prints it.
      {valid_head + R"(,"data":)" + Nested(63) + "}", true},
      {valid_head + R"(,"data":)" + Nested(64) + "}", false},
      {valid_head + R"(,"data":)" + Nested(900000) + "}", false},
      {valid_head + R"(,"data":{"text":")" + std::string(200, '[') + R"("}})", true},
  };
  for (const Case& c : cases) {
    // The trace is cut to 80 characters because some rows are a megabyte or more.
    EXPECT_EQ(DecodePacket(c.wire).has_value(), c.ok) << c.wire.substr(0, 80);
  }
}

TEST(PacketFilter, FiltersRunInOrder) {
  auto packet = [](int32_t to, std::optional<uint64_t> to_pid, std::optional<uint64_t> from_pid,
                   std::optional<bool> self) {
    IpcPacket p;
    p.to = to;
    p.to_process_id = to_pid;
    p.from_process_id = from_pid;
    p.handle_self_ipc = self;
    return p;
  };
  // Stands for the receiver's own process id. A target id of 0 or 100 is accepted, while 55 or no
  // id at all is refused. Packets from process 100 are skipped unless the self mark is true, and a
  // packet without a sender id is not taken for one's own.
  const uint64_t me = 100;
  struct Case {
    IpcPacket p;
    PacketFilter result;
  } cases[] = {
      {packet(10008, 0, 7, std::nullopt), PacketFilter::kAccept},
      {packet(10008, me, 7, std::nullopt), PacketFilter::kAccept},
      {packet(10011, 0, 7, std::nullopt), PacketFilter::kTargetClientNotMatched},
      {packet(10008, std::nullopt, 7, std::nullopt), PacketFilter::kTargetPidNotMatched},
      {packet(10008, 55, 7, std::nullopt), PacketFilter::kTargetPidNotMatched},
      {packet(10008, 0, me, std::nullopt), PacketFilter::kSkipSelf},
      {packet(10008, 0, me, false), PacketFilter::kSkipSelf},
      {packet(10008, 0, me, true), PacketFilter::kAccept},
      {packet(10008, 0, std::nullopt, std::nullopt), PacketFilter::kAccept},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(FilterPacket(cases[i].p, 10008, me), cases[i].result) << i;
  }
}

}  // namespace
}  // namespace ipc
