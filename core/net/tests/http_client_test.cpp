// The HTTP upload client against an in-process loopback server: the exact request
// bytes, the collected reply, one request at a time, and a caller that never waits.
#include "core/net/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "core/net/tests/loopback_server.h"
#include "platform/tests/own_network.h"
#include "platform/tests/scoped_restore.h"

namespace {

using namespace std::chrono_literals;

// Reads one request: the head up to the blank line, then Content-Length body bytes.
std::string readRequest(int fd) {
  std::string all;
  char block[4096];
  // Stays npos until the blank line has arrived; then it is the full request size. A head of 60
  // bytes with Content-Length: 10 gives 60 + 4 + 10 = 74.
  size_t need = std::string::npos;
  for (;;) {
    if (need == std::string::npos) {
      const size_t end = all.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t length = 0;
        // The searched text is 16 characters long, so at + 16 is the first digit, and stoul stops
        // at the line end. The test against end keeps body bytes from being read as a header;
        // without the header, the length stays 0.
        const size_t at = all.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(all.substr(at + 16));
        need = end + 4 + length;
      }
    }
    if (need != std::string::npos && all.size() >= need) return all;
    const ssize_t r = ::recv(fd, block, sizeof block, 0);
    // A close or an error hands back what came so far, so a short request fails the caller's
    // comparison instead of hanging the server's thread.
    if (r <= 0) return all;
    all.append(block, static_cast<size_t>(r));
  }
}

// A server that records each request and answers with a fixed reply, then closes.
struct RecordingServer {
  // Guards requests, which the server's thread fills while the test reads. The reply needs no
  // lock: it is set before that thread starts and not changed afterwards.
  std::mutex mutex;
  std::vector<std::string> requests;
  std::string reply;
  // Must stay the last member: its thread uses the ones above, so they have to exist before it
  // starts and outlive the join in its destructor.
  nettest::Server server;
  explicit RecordingServer(std::string answer, uint16_t port = 0)
      : reply(std::move(answer)),
        server(
            [this](int fd) {
              std::string request = readRequest(fd);
              {
                // The request is recorded before the reply goes out, and the lock is released
                // before the send, so a slow client does not hold up taken().
                std::lock_guard<std::mutex> lock(mutex);
                requests.push_back(std::move(request));
              }
              nettest::sendAll(fd, reply);
            },
            port) {}
  // Returns a copy made under the lock, so the caller can index it while the server goes on
  // recording.
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
  }
};

// False means the client was still busy when waitUntil's default limit of 10 seconds ran out.
bool waitIdle(servlib::servclient_http_c& client) {
  return nettest::waitUntil([&] { return !client.isBusy(); });
}

std::string bigReply() {
  std::string r = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
  // The head takes 45 bytes, so 4955 letters follow. The running alphabet makes a lost or swapped
  // piece show up in the comparison.
  for (int i = 0; r.size() < 5000; ++i) r += static_cast<char>('a' + i % 26);
  return r;
}

TEST(HttpClientGet, RequestBytesForEachUrlFormAndTheReplyIsKept) {
  RecordingServer server(bigReply());
  ASSERT_TRUE(server.server.ok());
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.server.port());
  // A missing path becomes "/", the scheme is accepted in any letter case, and the query must go
  // out as written, with %20 left undecoded.
  const struct {
    std::string url;
    std::string path;
  } cases[] = {
      {hostPort, "/"},
      {hostPort + "/", "/"},
      {"http://" + hostPort + "/bug?user=a%20b&text=x", "/bug?user=a%20b&text=x"},
      {"HTTP://" + hostPort + "/Upper", "/Upper"},
      {"hTtP://" + hostPort + "/mixed/a/b", "/mixed/a/b"},
  };
  servlib::servclient_http_c client;
  // One server records all the cases, so this is the index of the current case's request in its
  // growing list.
  size_t seen = 0;
  for (const auto& c : cases) {
    std::string url = c.url;
    ASSERT_TRUE(client.post(url.c_str())) << c.url;
    url.assign(url.size(), 'x');  // the client keeps its own copy of the text
    ASSERT_TRUE(waitIdle(client)) << c.url;
    // The next line indexes the list at seen, so the test has to stop here if the request never
    // arrived.
    ASSERT_TRUE(nettest::waitUntil([&] { return server.taken().size() == seen + 1; }));
    EXPECT_EQ(server.taken()[seen], "GET " + c.path + " HTTP/1.1\r\nHost: " + hostPort + "\r\n\r\n")
        << c.url;
    const std::vector<uint8_t> reply = client.reply_copy();
    // The kept reply is the whole stream, status line and headers included, not just the body.
    EXPECT_EQ(std::string(reply.begin(), reply.end()), server.reply) << c.url;
    ++seen;
  }
}

// Port 80 is fixed, and another program on the machine may hold it: the case runs in a
// network of its own, where it is free and the case may bind it.
TEST(HttpClientGet, HostOnlyUrlGoesToPortEighty) {
  if (!orv_test::inOwnNetwork()) return;
  RecordingServer server("HTTP/1.1 204 No Content\r\n\r\n", 80);
  ASSERT_TRUE(server.server.ok()) << "port 80 cannot be bound even in a network of the case's own";
  servlib::servclient_http_c client;
  ASSERT_TRUE(client.post("127.0.0.1"));
  ASSERT_TRUE(waitIdle(client));
  ASSERT_TRUE(nettest::waitUntil([&] { return server.taken().size() == 1; }));
  // The default port is written out in the Host header although the URL did not name it.
  EXPECT_EQ(server.taken()[0], "GET / HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n");
}

// Runs a test inside a folder of its own, so that the upload file it writes is not seen
// by tests running beside it in the shared working directory.
class PrivateFolder {
 public:
  PrivateFolder() : previous_(std::filesystem::current_path()) {
    char name[] = "httpXXXXXX";
    // mkdtemp writes the final name over the six X's, so it needs a writable array. Joining it to
    // the absolute previous_ keeps folder_ valid after the directory change.
    folder_ = previous_ / mkdtemp(name);
    std::filesystem::current_path(folder_);
  }
  ~PrivateFolder() {
    // The working directory belongs to the whole process, so it is put back first, before the
    // folder it pointed to is removed.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }

 private:
  std::filesystem::path previous_, folder_;
};

TEST(HttpClientPost, MultipartBodyCarriesTheFilesOwnBytes) {
  // Declared first so that it is destroyed last, once the client and the server have ended.
  PrivateFolder folder;
  // The picture holds zero bytes of its own, and nothing may follow them.
  std::string picture = "\xFF\xD8\xFF\xE0";
  // The length is explicit because the text starts with a zero byte and would otherwise be taken
  // as empty. The 8 bytes include the literal's own terminating zero.
  picture += std::string("\0\x10JFIF\0", 8);
  // Running past 255 puts every byte value in the picture, with 0 to 43 appearing twice.
  for (int i = 0; i < 300; ++i) picture += static_cast<char>(i);
  picture += "\xFF\xD9";
  std::filesystem::create_directories("screenshots");
  {
    // The enclosing block closes the stream, so the file is complete on disk before the post.
    std::ofstream f("screenshots/bug.jpg", std::ios::binary);
    f.write(picture.data(), static_cast<std::streamsize>(picture.size()));
  }

  RecordingServer server("HTTP/1.1 200 OK\r\n\r\nok");
  ASSERT_TRUE(server.server.ok());
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.server.port());
  servlib::servclient_http_c client;
  ASSERT_TRUE(client.post(("http://" + hostPort + "/feedback?id=7").c_str()));
  ASSERT_TRUE(waitIdle(client));
  ASSERT_TRUE(nettest::waitUntil([&] { return server.taken().size() == 1; }));

  const std::string boundary = "----WebKitFormBoundaryG6aYynFUeZ5tfF7W";
  // Inside the body the boundary gets two more dashes in front, and the last one two behind as
  // well. The form names the file picture.jpg, whatever it is called on disk.
  const std::string partHead = "--" + boundary +
                               "\r\nContent-Disposition: form-data; name=\"picture\"; "
                               "filename=\"picture.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n";
  const std::string closing = "\r\n--" + boundary + "--\r\n";
  ASSERT_EQ(partHead.size(), 142u);
  ASSERT_EQ(closing.size(), 46u);
  const std::string body = partHead + picture + closing;
  // The picture is 4 + 8 + 300 + 2 = 314 bytes, so the Content-Length is 142 + 314 + 46 = 502.
  const std::string expected = "POST /feedback?id=7 HTTP/1.1\r\nHost: " + hostPort +
                               "\r\nContent-Length: " + std::to_string(142 + picture.size() + 46) +
                               "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                               "\r\n\r\n" + body;
  EXPECT_EQ(server.taken()[0], expected);
  const std::vector<uint8_t> reply = client.reply_copy();
  EXPECT_EQ(std::string(reply.begin(), reply.end()), "HTTP/1.1 200 OK\r\n\r\nok");
}

TEST(HttpClientBusy, SecondPostWhileRunningIsRefused) {
  std::promise<void> answer;
  auto answered = answer.get_future();
  std::atomic<int> requests{0};
  nettest::Server server([&](int fd) {
    readRequest(fd);
    nettest::sendAll(fd, "HTTP/1.1 200 OK\r\n");
    // Counted after the status line is sent, so a count of 1 tells the test that the reply has
    // been started but not finished.
    ++requests;
    // The limit keeps a failed assertion from blocking the server's join forever. For the later
    // request the promise is already set, so this returns at once.
    answered.wait_for(20s);
    nettest::sendAll(fd, "\r\nfirst");
  });
  ASSERT_TRUE(server.ok());
  const std::string url = "127.0.0.1:" + std::to_string(server.port()) + "/first";

  servlib::servclient_http_c client;
  EXPECT_FALSE(client.isBusy());
  ASSERT_TRUE(client.post(url.c_str()));
  // Busy must hold as soon as post returns, without waiting for the worker to get going.
  EXPECT_TRUE(client.isBusy());
  ASSERT_TRUE(nettest::waitUntil([&] { return requests.load() == 1; }));
  EXPECT_FALSE(client.post(url.c_str()));
  EXPECT_TRUE(client.isBusy());
  // The worker is filling the reply: nothing of it is handed out yet.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(client.reply_copy().empty());

  answer.set_value();
  ASSERT_TRUE(waitIdle(client));
  const std::vector<uint8_t> reply = client.reply_copy();
  EXPECT_EQ(std::string(reply.begin(), reply.end()), "HTTP/1.1 200 OK\r\n\r\nfirst");
  // The refused post was dropped, not queued: the server saw only one connection.
  EXPECT_EQ(server.accepted(), 1);
  // Idle again: the next request is accepted.
  EXPECT_TRUE(client.post(url.c_str()));
  ASSERT_TRUE(waitIdle(client));
}

TEST(HttpClientConnect, UnreachableHostDoesNotBlockTheCaller) {
  nettest::StalledListener stalled;
  servlib::servclient_http_c client;
  client.set_connect_timeout(300);
  const std::string url = "http://127.0.0.1:" + std::to_string(stalled.port()) + "/x";

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.post(url.c_str()));
  // The bound lies below the 300 ms time-out, so a post that connected on the caller's own thread
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_TRUE(client.isBusy());
  EXPECT_FALSE(client.post(url.c_str()));
  ASSERT_TRUE(waitIdle(client));
  // Shows that the client stayed busy for the connect time-out and did not give up early; 50 ms
  // are left as slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_TRUE(client.reply_copy().empty());
}

TEST(HttpClientConnect, FailedConnectsEndIdleAndDestroyEndsTheClient) {
  uint16_t closed = 0;
  {
    nettest::Server gone([](int) {});
    // The port was free a moment ago and loses its listener when the block ends, so connecting to
    // it is refused.
    closed = gone.port();
  }
  auto lookupBack = test_support::Install(plat::setHostLookup, [](std::string_view) { return plat::kAddrNone; });
  servlib::servclient_http_c client;
  // A refused port, a name without an address and a URL without a host: post accepts them all, and
  // the failure shows only in the client going idle again.
  for (std::string url : {"127.0.0.1:" + std::to_string(closed) + "/refused",
                          std::string("http://no-such-host.test/x"), std::string("/path-only")}) {
    ASSERT_TRUE(client.post(url.c_str())) << url;
    EXPECT_TRUE(waitIdle(client)) << url;
  }

  // A request stalled in its connect is ended by destroy, and no post follows.
  nettest::StalledListener stalled;
  ASSERT_TRUE(client.post(("127.0.0.1:" + std::to_string(stalled.port())).c_str()));
  const auto start = std::chrono::steady_clock::now();
  client.destroy();
  // This client keeps its default connect time-out, so destroy has to break off the connect
  // itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(client.isBusy());
  EXPECT_FALSE(client.post("127.0.0.1:1/x"));
  EXPECT_FALSE(client.isBusy());
}

TEST(HttpClientProcess, OneClientFromStartUpToShutDown) {
  // Holds only if nothing else in the process has started the client before this case.
  EXPECT_EQ(servlib::http_client(), nullptr);
  servlib::http_client_init();
  servlib::servclient_http_c* first = servlib::http_client();
  ASSERT_NE(first, nullptr);
  // A second start-up keeps the existing object, so pointers already handed out stay valid.
  servlib::http_client_init();
  EXPECT_EQ(servlib::http_client(), first);
  EXPECT_FALSE(first->isBusy());
  servlib::http_client_shutdown();
  EXPECT_EQ(servlib::http_client(), nullptr);
}

}  // namespace
