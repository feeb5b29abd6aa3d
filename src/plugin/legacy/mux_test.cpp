#include "plugin/legacy/mux.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "support/fake_log.h"
#include "support/legacy_host.h"

namespace plugin::legacy {
namespace {

TEST(FrameHeader, EncodesBigEndianAtItsOffsets) {
  FrameHeader h;
  h.type = static_cast<uint8_t>(FrameType::kWindowUpdate);
  h.flags = kOpen | kFinish;
  h.stream = 0x01020304;
  h.length = 0x00040000;
  const std::string bytes("\x00\x01\x00\x05\x01\x02\x03\x04\x00\x04\x00\x00", 12);
  EXPECT_EQ(EncodeHeader(h), bytes);
  const FrameHeader back = DecodeHeader(std::string("\x00\x03\x80\x08\xff\xff\xff\xfe\x80\x00\x00\x01", 12));
  EXPECT_EQ(back.version, 0);
  EXPECT_EQ(back.type, 3);
  EXPECT_EQ(back.flags, 0x8008);
  EXPECT_EQ(back.stream, 0xfffffffeu);
  EXPECT_EQ(back.length, 0x80000001u);
}

TEST(FrameHeader, CheckRefusesWhatNoSessionMayCarry) {
  struct Case {
    uint8_t version, type;
    uint32_t length;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {0, 0, kInitialWindow, ""},
      {0, 0, kInitialWindow + 1,
       "data frame of 262145 bytes on stream 9 exceeds the window of 262144 bytes"},
      // The length of the other types is a value, not a payload.
      {0, 1, 0xffffffffu, ""},
      {0, 2, 0xffffffffu, ""},
      {0, 3, 2, ""},
      {0, 4, 0, "unknown frame type 4"},
      {2, 0, 0, "unsupported frame version 2"},
  };
  for (const Case& c : cases) {
    FrameHeader h;
    h.version = c.version;
    h.type = c.type;
    h.stream = 9;
    h.length = c.length;
    base::Error err = CheckHeader(h);
    EXPECT_EQ(err ? err.message() : "", c.error) << int(c.type) << " " << c.length;
  }
}

TEST(ReceiveWindow, BoundsTheSenderAndGrantsOnceHalfIsConsumed) {
  ReceiveWindow w(100);
  EXPECT_TRUE(w.Receive(60));
  EXPECT_FALSE(w.Receive(41));  // refused whole: nothing accounted
  EXPECT_EQ(w.remaining(), 40u);
  EXPECT_TRUE(w.Receive(40));
  EXPECT_FALSE(w.Receive(1));
  EXPECT_EQ(w.Consume(49), 0u);  // less than half: no update yet
  EXPECT_EQ(w.Consume(1), 50u);  // the update covers all consumed
  EXPECT_EQ(w.remaining(), 50u);
  EXPECT_TRUE(w.Receive(50));
  EXPECT_FALSE(w.Receive(1));
  EXPECT_EQ(w.Consume(50), 50u);
  // 50 bytes are still buffered unconsumed: the sender may add only 50.
  EXPECT_EQ(w.remaining(), 50u);
  EXPECT_FALSE(w.Receive(51));
}

using testsupport::ConnectLoopbackSessions;

// Far more than one window passes: the reader's consumption grants the rest.
TEST(Session, WindowUpdatesCarryAStreamBeyondItsFirstWindow) {
  const size_t total = 8 * kInitialWindow + 123;
  std::atomic<size_t> received{0};
  std::shared_ptr<Stream> served;
  auto p = ConnectLoopbackSessions([&](std::shared_ptr<Stream> s) {
    served = s;
    std::thread([s, &received] {
      char buf[10000];
      size_t n;
      while ((n = s->Read(buf, sizeof buf)) > 0) received += n;
      s->Write("done");
      s->Finish();
    }).detach();
    return true;
  });
  auto stream = p.host->Open();
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->id(), 1u);
  ASSERT_TRUE(stream->Write(std::string(total, 'z')));
  stream->Finish();
  char buf[8] = {};
  size_t got = 0, n;
  while ((n = stream->Read(buf + got, sizeof buf - got)) > 0) got += n;
  EXPECT_EQ(std::string(buf, got), "done");
  EXPECT_EQ(received.load(), total);
  p.host->Close();
  p.plugin->Wait();
}

// A sender that ignores the window ends the session instead of growing the
// receiver's buffer.
TEST(Session, DataBeyondTheWindowEndsTheSession) {
  fake::LogCapture log;
  auto p = ConnectLoopbackSessions([](std::shared_ptr<Stream>) { return true; });  // never reads
  auto stream = p.host->Open();
  ASSERT_TRUE(stream);
  FrameHeader h;
  h.stream = stream->id();
  h.length = kInitialWindow;
  ASSERT_TRUE(p.host->WriteRaw(EncodeHeader(h) + std::string(kInitialWindow, 'a')));
  h.length = 1;
  ASSERT_TRUE(p.host->WriteRaw(EncodeHeader(h) + "b"));
  p.plugin->Wait();
  p.host->Wait();
  EXPECT_EQ(p.host->go_away_received(), kProtocolError);
  EXPECT_TRUE(
      log.Contains("[ERR] plugin: ending the session: data frame of 1 bytes on stream 1 "
                   "exceeds the 0 bytes left in its receive window"));
}

TEST(Session, StreamsOfTheWrongSideAreRefused) {
  std::atomic<int> accepted{0};
  auto p = ConnectLoopbackSessions([&](std::shared_ptr<Stream>) {
    ++accepted;
    return true;
  });
  FrameHeader open;
  open.type = static_cast<uint8_t>(FrameType::kWindowUpdate);
  open.flags = kOpen;
  open.stream = 2;  // even: the plug-in's side
  ASSERT_TRUE(p.host->WriteRaw(EncodeHeader(open)));
  open.stream = 5;
  ASSERT_TRUE(p.host->WriteRaw(EncodeHeader(open)));
  open.stream = 3;  // below a number already opened
  ASSERT_TRUE(p.host->WriteRaw(EncodeHeader(open)));
  EXPECT_TRUE(p.host->Ping(1, std::chrono::seconds(5)));  // frames are handled in order
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(p.plugin->highest_accepted(), 5u);
  p.host->Close();
  p.plugin->Wait();
}

}  // namespace
}  // namespace plugin::legacy
