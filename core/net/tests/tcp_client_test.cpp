// The TCP client over loopback: connecting, the read modes, destroying the client
// under a blocked worker, and connecting on the worker.
#include "core/net/tcp_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/net/tests/loopback_server.h"
#include "platform/tests/scoped_restore.h"

namespace {

using servlib::serv_client_c;
using servlib::serv_client_tcp_c;
using namespace std::chrono_literals;

std::string address(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Byte i is i * 7 + 3 modulo 256: 3, 10, 17 and so on. The sequence repeats only after 256 bytes,
// so lost or misplaced data shows up in a comparison.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

// What a connection routine saw, filled on the worker and read by the test.
struct Session {
  // Runs on the worker's thread, so what it captures must outlive the client or at least the wait
  // for done.
  std::function<void(serv_client_c::interaction_c*)> body;
  // A promise can be set only once, so a Session serves a single connection that runs.
  std::promise<void> done;
  std::atomic<bool> failed{false};
  std::promise<void> failedSignal;
};

// The user pointer is the one given to connect and must point to a live Session. Setting done
// after the body also makes the body's plain writes visible to the test that waits for it.
void runSession(serv_client_c::interaction_c* c, void* user) {
  auto* s = static_cast<Session*>(user);
  s->body(c);
  s->done.set_value();
}

void sessionFailed(void* user) {
  auto* s = static_cast<Session*>(user);
  // Set before the signal, so a test woken by failedSignal already reads true.
  s->failed = true;
  s->failedSignal.set_value();
}

// For clients whose connect passes a null user pointer, which runSession would dereference.
void noRoutine(serv_client_c::interaction_c*, void*) {}

// A message with a two-byte little-endian length in front (length counts itself).
int lengthPrefixedFrame(const uint8_t* data, int length) {
  // Zero means that the message is not complete yet; the length itself needs two bytes.
  if (length < 2) return 0;
  // The bytes 05 00 give a total of 5. With 8 bytes buffered the result is 5, with 4 buffered it
  // is 0.
  const int total = data[0] | (data[1] << 8);
  return total <= length ? total : 0;
}

TEST(TcpClientRead, FixedCountsOverFiveThousandBytesThenClose) {
  const std::string payload = pattern(5000);
  nettest::Server server([&](int fd) { nettest::sendAll(fd, payload); });
  ASSERT_TRUE(server.ok());

  std::vector<int> counts;
  std::string received;
  Session session;
  session.body = [&](serv_client_c::interaction_c* c) {
    char buffer[2048];
    // Four reads are expected; the bound of six keeps a read that never returns 0 from looping
    // forever.
    for (int i = 0; i < 6; ++i) {
      const int n = c->read(buffer, 2048, nullptr);
      counts.push_back(n);
      received.append(buffer, static_cast<size_t>(n));
      if (n == 0) break;
    }
  };
  serv_client_tcp_c client(&runSession);
  ASSERT_TRUE(client.connect(address(server.port()).c_str(), &session));
  ASSERT_EQ(session.done.get_future().wait_for(10s), std::future_status::ready);
  // A positive count is filled completely while data lasts: 2048 + 2048 + 904 = 5000. The short
  // third read comes from the peer's close, and 0 follows once nothing is left.
  EXPECT_EQ(counts, (std::vector<int>{2048, 2048, 904, 0}));
  EXPECT_EQ(received, payload);
}

TEST(TcpClientRead, NegativeCountsAndFramesDeliverWhatIsThere) {
  // These promises hold the peer back between its sends, so each read meets a known set of bytes
  // and the counts can be checked exactly.
  std::promise<void> firstRead, framesRead;
  auto firstReadDone = firstRead.get_future();
  auto framesReadDone = framesRead.get_future();
  nettest::Server server([&](int fd) {
    nettest::sendAll(fd, pattern(100));
    firstReadDone.wait_for(10s);
    // Two length-prefixed messages of 5 and 3 bytes.
    nettest::sendAll(fd, std::string("\x05\x00" "abc" "\x03\x00" "d", 8));
    framesReadDone.wait_for(10s);
    // The handler returns after this and the server closes the connection, which gives the last
    // read its 0.
    nettest::sendAll(fd, "tail");
  });
  ASSERT_TRUE(server.ok());

  std::vector<int> counts;
  std::vector<std::string> frames;
  Session session;
  session.body = [&](serv_client_c::interaction_c* c) {
    char buffer[4096];
    counts.push_back(c->read(buffer, -40, nullptr));    // 100 buffered: 40 of them
    counts.push_back(c->read(buffer, -4096, nullptr));  // the other 60, without waiting
    firstRead.set_value();
    for (int i = 0; i < 2; ++i) {
      // Both messages come in one send of 8 bytes. The frame routine must make the first read stop
      // after 5 and leave the other 3 for the second.
      const int n = c->read(buffer, 4096, lengthPrefixedFrame);
      frames.emplace_back(buffer, static_cast<size_t>(n > 0 ? n : 0));
    }
    framesRead.set_value();
    counts.push_back(c->read(buffer, -4096, nullptr));  // "tail"
    counts.push_back(c->read(buffer, -4096, nullptr));  // closed, nothing left
  };
  serv_client_tcp_c client(&runSession);
  ASSERT_TRUE(client.connect(address(server.port()).c_str(), &session));
  ASSERT_EQ(session.done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(counts, (std::vector<int>{40, 60, 4, 0}));
  EXPECT_EQ(frames, (std::vector<std::string>{std::string("\x05\x00" "abc", 5),
                                              std::string("\x03\x00" "d", 3)}));
}

TEST(TcpClientSend, LargeBlockArrivesWholeAndPeerAddressIsDotted) {
  // One mebibyte, to exercise a send that may need several rounds to get through the socket.
  const std::string payload = pattern(1 << 20);
  std::string got;
  std::atomic<bool> received{false};  // set by the server's thread once got is whole
  nettest::Server server([&](int fd) {
    // Returns only when the peer closes, so the client has to be ended before the test can wait
    // for received.
    got = nettest::receiveAll(fd);
    received = true;
  });
  ASSERT_TRUE(server.ok());

  std::string peer;
  bool sent = false;
  Session session;
  session.body = [&](serv_client_c::interaction_c* c) {
    // An empty send must also report success; it is tried only if the large one went through.
    sent = c->send(payload.data(), static_cast<int>(payload.size())) && c->send("", 0);
    // The cast relies on the connection having been made by a serv_client_tcp_c. The text is
    // copied into peer, which outlives the connection.
    peer = static_cast<serv_client_tcp_c::out_connection_c*>(c)->peer_address();
  };
  {
    serv_client_tcp_c client(&runSession);
    ASSERT_TRUE(client.connect(address(server.port()).c_str(), &session));
    ASSERT_EQ(session.done.get_future().wait_for(10s), std::future_status::ready);
  }  // the client's end waits for the worker, which closes the connection
  ASSERT_TRUE(nettest::waitUntil([&] { return received.load(); }));
  EXPECT_TRUE(sent);
  EXPECT_EQ(got, payload);
  EXPECT_EQ(peer, "127.0.0.1");
}

TEST(TcpClientConnect, BadAddressesFailAndNumericHostsNeedNoLookup) {
  nettest::Server server([](int) {});
  ASSERT_TRUE(server.ok());
  uint16_t closed = 0;
  {
    nettest::Server gone([](int) {});
    closed = gone.port();
  }

  std::atomic<int> lookups{0};
  // Stands in for the system's name lookup and counts its calls; only server.test gets an address.
  auto lookupBack = test_support::Install(plat::setHostLookup, [&](std::string_view name) {
    ++lookups;
    return name == "server.test" ? plat::parseIPv4("127.0.0.1") : plat::kAddrNone;
  });

  serv_client_tcp_c client(&noRoutine);
  // The last column is the number of lookups a case may cause: none for a numeric host, even when
  // the connect fails, and one for a name or an empty host. Text after a second colon is ignored.
  const struct {
    std::string address;
    bool ok;
    int lookups;
  } cases[] = {
      {"127.0.0.1", false, 0},                              // no colon: port 0
      {"", false, 1},                                       // no host at all
      {address(closed), false, 0},                          // refused
      {"nowhere.test:" + std::to_string(server.port()), false, 1},
      {"127.0.0.1:" + std::to_string(server.port()) + ":junk", true, 0},
      {"server.test:" + std::to_string(server.port()), true, 1},
  };
  for (const auto& c : cases) {
    // The counter is shared by all the cases, so each one starts it from zero.
    lookups = 0;
    EXPECT_EQ(client.connect(c.address.c_str(), nullptr), c.ok) << c.address;
    EXPECT_EQ(lookups.load(), c.lookups) << c.address;
  }
  // Two of the cases connected; destroy must leave neither in the client's list.
  client.destroy();
  EXPECT_EQ(client.connection_count(), 0);
}

TEST(TcpClientDestroy, WorkerBlockedInReadReturnsAndDestroyFinishes) {
  std::promise<void> release;
  auto released = release.get_future();
  // Holds the connection open in silence, so neither data nor a close from the peer can end the
  // read while the test is watching.
  nettest::Server server([&](int) { released.wait_for(20s); });  // never sends
  ASSERT_TRUE(server.ok());

  // Starts at -1 so that the expected 0 can come only from a read that returned.
  std::atomic<int> readResult{-1};
  std::atomic<bool> closedAfter{false};
  Session session;
  session.body = [&](serv_client_c::interaction_c* c) {
    char buffer[2048];
    readResult = c->read(buffer, 2048, nullptr);
    closedAfter = c->is_closed();
  };
  serv_client_tcp_c client(&runSession);
  ASSERT_TRUE(client.connect(address(server.port()).c_str(), &session));
  std::this_thread::sleep_for(100ms);  // let the worker block in its read
  EXPECT_EQ(client.connection_count(), 1);

  // Runs on a thread of its own so that a hang turns into a failed wait. Even then the peer's 20
  // second limit closes the connection and lets the test end.
  auto destroyed = std::async(std::launch::async, [&] { client.destroy(); });
  EXPECT_EQ(destroyed.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(readResult.load(), 0);
  EXPECT_TRUE(closedAfter.load());
  EXPECT_EQ(client.connection_count(), 0);
  // A destroyed client takes no new connection, although the server is still listening.
  EXPECT_FALSE(client.connect(address(server.port()).c_str(), &session));
  // Frees the handler, which the server's destructor would otherwise wait for until its limit.
  release.set_value();
}

TEST(TcpClientWorkerConnect, CallerNeverWaitsAndFailuresReachTheFailureRoutine) {
  nettest::StalledListener stalled;
  Session session;
  session.body = [](serv_client_c::interaction_c*) {};
  serv_client_tcp_c client(&runSession, &sessionFailed);
  // The limits below are set around these 300 ms: the call returns within 200, no failure is
  // reported during a further 100, and the failure does not come before 250.
  client.set_connect_timeout(300);

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.connect_in_worker(address(stalled.port()).c_str(), &session));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  auto failed = session.failedSignal.get_future();
  EXPECT_EQ(failed.wait_for(100ms), std::future_status::timeout);  // still connecting
  ASSERT_EQ(failed.wait_for(10s), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_TRUE(session.failed.load());
  // Polled, because the failure signal does not say that the connection has already left the list.
  EXPECT_TRUE(nettest::waitUntil([&] { return client.connection_count() == 0; }));

  // A refused port and a name that does not resolve fail on the worker as well.
  for (const char* bad : {"127.0.0.1", "nowhere.invalid.test:80"}) {
    // A new Session for each turn, since its failure promise can be set only once.
    Session s2;
    s2.body = [](serv_client_c::interaction_c*) {};
    auto lookupBack = test_support::Install(plat::setHostLookup, [](std::string_view) { return plat::kAddrNone; });
    // Accepted even for a bad address: the call returns true and the failure arrives through the
    // routine.
    ASSERT_TRUE(client.connect_in_worker(bad, &s2)) << bad;
    EXPECT_EQ(s2.failedSignal.get_future().wait_for(10s), std::future_status::ready) << bad;
  }
}

TEST(TcpClientWorkerConnect, DestroyDuringAStalledConnectReturnsQuickly) {
  nettest::StalledListener stalled;
  Session session;
  session.body = [](serv_client_c::interaction_c*) {};
  serv_client_tcp_c client(&runSession, &sessionFailed);  // default time-out: seconds
  ASSERT_TRUE(client.connect_in_worker(address(stalled.port()).c_str(), &session));
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  client.destroy();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Breaking off the connect counts as a failure, and its routine has run by the time destroy
  // returns.
  EXPECT_TRUE(session.failed.load());
}

TEST(TcpClientNetwork, StartUpIsCountedAcrossClients) {
  // Both counts are process-wide, so the test compares against their starting values instead of
  // assuming zero.
  const int depth = plat::networkStartupDepth();
  const int base = servlib::winsock_ref_count();
  {
    serv_client_tcp_c a(&runSession);
    serv_client_tcp_c b(&runSession);
    EXPECT_EQ(servlib::winsock_ref_count(), base + 2);
    // Only the step from zero clients to one starts the platform's network; further clients just
    // raise the count.
    EXPECT_EQ(plat::networkStartupDepth(), base == 0 ? depth + 1 : depth);
    a.destroy();
    EXPECT_EQ(servlib::winsock_ref_count(), base + 1);
  }
  // The destructor of a must not give up its share again after destroy: the count goes from base +
  // 2 to base + 1 to base.
  EXPECT_EQ(servlib::winsock_ref_count(), base);
  EXPECT_EQ(plat::networkStartupDepth(), depth);
}

TEST(TcpClientList, RemoveMovesTheLastElementIntoTheGap) {
  using C = serv_client_tcp_c::out_connection_c;
  C* p[4];
  // Made-up addresses from 0x100 to 0x400 that serve only as distinct values; they point to no
  // object and must not be dereferenced.
  for (int i = 0; i < 4; ++i) p[i] = reinterpret_cast<C*>(static_cast<uintptr_t>(0x100 * (i + 1)));
  // Removing index 0 from 0, 1, 2, 3 puts the last element in its place and gives 3, 1, 2, so the
  // order is not kept. A pointer that is not found returns the list's size, 4, and changes
  // nothing.
  const struct {
    int remove;  // index into p, or -1 for a pointer not in the list
    int index;
    std::vector<int> after;
  } cases[] = {
      {0, 0, {3, 1, 2}},
      {2, 2, {0, 1, 3}},
      {3, 3, {0, 1, 2}},
      {-1, 4, {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    // Each case works on a fresh list, because the removal changes it in place.
    std::vector<C*> list(p, p + 4);
    C* victim = c.remove >= 0 ? p[c.remove] : reinterpret_cast<C*>(uintptr_t{0x999});
    EXPECT_EQ(serv_client_tcp_c::remove_connection(list, victim), c.index);
    std::vector<C*> expected;
    for (int i : c.after) expected.push_back(p[i]);
    EXPECT_EQ(list, expected);
  }
}

}  // namespace
