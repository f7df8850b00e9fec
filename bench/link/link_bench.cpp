// Link benchmarks: RC4 against OpenSSL's RC4 in the same run, frames cut and dispatched
// per second from a loopback peer, the client key generation at start-up against
// `openssl genrsa 1024`, and the modular exponentiation against the hand-written word
// arithmetic it replaced, on the same inputs.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "net/link/crypto.h"
#include "net/link/link_random.h"
#include "net/link/netlink.h"
#include "net/link/rc4.h"
#include "net/link/rsa.h"
#include "platform/window.h"
#include "schoolbook.h"

#ifdef ORV_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/provider.h>
#endif

namespace {

// RC4 state from one fixed 256-byte key (bytes 3, 10, 17 and so on, modulo 256), the same at every
// call. The cipher rows use it as a plain starting point. The peer calls it twice, for its two
// directions, and sends both states to the client in its reply, so the key bytes themselves are
// never agreed on elsewhere.
Rc4State keyedState() {
  uint8_t key[256];
  for (int k = 0; k < 256; ++k) key[k] = uint8_t(k * 7 + 3);
  Rc4State st;
  rc4SetKey(st, key);
  return st;
}

// The key setup stays outside the timed loop. The state is not reset between iterations: the key
// stream runs on and the buffer is encrypted over itself, which changes nothing in the cost, since
// RC4 does the same work for any byte.
void BM_Rc4Link(benchmark::State& state) {
  Rc4State st = keyedState();
  std::vector<uint8_t> buf(size_t(state.range(0)), 0x5A);
  for (auto _ : state) {
    rc4Process(st, buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Rc4Link)->Arg(64)->Arg(1024)->Arg(65536);

#ifdef ORV_HAVE_OPENSSL
// RC4 through OpenSSL's EVP interface, owning its providers, cipher and context. A caller has to
// check ok before run().
struct OpensslRc4 {
  OpensslRc4() {
    // OpenSSL 3 keeps RC4 in the legacy provider. Loading a provider explicitly stops the
    // automatic loading of the default one, so that is loaded by hand as well.
    legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    deflt = OSSL_PROVIDER_load(nullptr, "default");
    ctx = EVP_CIPHER_CTX_new();
    cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    uint8_t key[16];
    for (int k = 0; k < 16; ++k) key[k] = uint8_t(k);
    // Without the legacy provider the fetch gives null, and ok stays false without the init being
    // tried.
    ok = cipher && EVP_EncryptInit_ex(ctx, cipher, nullptr, key, nullptr) == 1;
  }
  ~OpensslRc4() {
    // Context and cipher go before the providers that implement them. Both free functions accept
    // null, so a half-built object is destroyed the same way.
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    if (legacy) OSSL_PROVIDER_unload(legacy);
    if (deflt) OSSL_PROVIDER_unload(deflt);
  }
  void run(uint8_t* data, int n) {
    int out = 0;
    // In place: a stream cipher puts out as many bytes as it takes in, so the buffer never has to
    // be larger than n.
    EVP_EncryptUpdate(ctx, data, &out, data, n);
  }
  OSSL_PROVIDER* legacy = nullptr;
  OSSL_PROVIDER* deflt = nullptr;
  EVP_CIPHER_CTX* ctx = nullptr;
  EVP_CIPHER* cipher = nullptr;
  bool ok = false;
};

void BM_Rc4OpenSSL(benchmark::State& state) {
  OpensslRc4 c;
  if (!c.ok) {
    state.SkipWithError("RC4 not available from the legacy provider");
    return;
  }
  std::vector<uint8_t> buf(size_t(state.range(0)), 0x5A);
  for (auto _ : state) {
    c.run(buf.data(), int(buf.size()));
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Rc4OpenSSL)->Arg(64)->Arg(1024)->Arg(65536);
#endif

// The private exponent of the test server key (its public half is the built-in key).
constexpr char kServerD[] =
    "0xb1f39b31c22460079e761444e8bde1064f77f39bed2553a76a8cf310d22d7c2493df7e47067795"
    "adf44c3e9f97b2321ca69d0b5188b6aa2211756bbd03d1112d4d72c565e1ec81580937c63400d4ed"
    "ccd578f770742c41d17b30e90fc76f15afdd8022b6180be09e46f29dcfe35a854a51d0922361a1c1"
    "13df33d80bf057d4a1";

// A loopback peer in a thread: answers the hello and then streams encrypted frames of
// `frameSize` bytes until the client goes away.
class Peer {
 public:
  // Everything up to listen() happens in the constructor, so a client may connect as soon as it
  // returns, even before the thread reaches accept(). The port is left at 0 in the address: the
  // system picks a free one, and getsockname reads it back for the caller.
  explicit Peer(int frameSize) : m_frameSize(frameSize) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    ::listen(m_listener, 1);
    m_thread = std::thread([this] { serve(); });
  }
  // The flag is read only between chunks, so a serve() blocked in send is released by the client
  // closing its end, not by m_stop. The listener is closed after the join because the thread uses
  // it.
  ~Peer() {
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
  }
  uint16_t port = 0;

 private:
  // One connection per peer: read the hello, answer with the two cipher states, then stream.
  // Nothing the client sends after its hello is read.
  void serve() {
    const int c = ::accept(m_listener, nullptr, nullptr);
    if (c < 0) return;
    uint8_t hello[kHelloSize];
    size_t got = 0;
    // TCP may deliver the hello in pieces, so it is gathered until complete; an early close or an
    // error ends the thread.
    while (got < sizeof hello) {
      const ssize_t n = ::recv(c, hello + got, sizeof hello - got, 0);
      if (n <= 0) return;
      got += size_t(n);
    }
    // The hello begins with the client's modulus; the exponent is not taken from it but fixed
    // here.
    RsaPublicKey client;
    bnFromBytes(client.n, hello);
    client.e = 65537;
    client.blockSize = 126;
    Rc4State out = keyedState(), in = keyedState();
    // Moves the sending state 77 bytes on, so the two directions differ although they share a key.
    // The states are written out before any frame is encrypted: the client has to start at exactly
    // the position from which the stream below goes on.
    rc4Skip(out, 77);
    uint8_t states[kReplyStatesSize];
    rc4ToWire(out, states);
    rc4ToWire(in, states + kRc4WireSize);
    std::vector<uint8_t> reply = rsaEncryptBlocks(client, states, sizeof states);
    // The first block of the reply is additionally raised to the server's private exponent and
    // written back in place. The client has to undo that with the built-in public key before its
    // own private key can open the block.
    BigNum c0, s0;
    bnFromBytes(c0, reply.data());
    const BigNum d = rsaParseHex(kServerD);
    bnModExp(s0.w, c0.w, d.w, serverPublicKey().n.w, kRsaWords);
    bnToBytes(s0, reply.data());
    ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    // Frames: length, id 1000 + k % 16, a u32 counter, filler.
    const int perChunk = std::max(1, 65536 / m_frameSize);
    // A chunk holds whole frames only: 4096 frames of 16 bytes or 128 of 512, both 65,536 bytes.
    std::vector<uint8_t> plain(size_t(perChunk) * size_t(m_frameSize));
    uint32_t counter = 0;
    while (!m_stop) {
      for (int k = 0; k < perChunk; ++k) {
        uint8_t* f = plain.data() + size_t(k) * size_t(m_frameSize);
        const uint16_t len = uint16_t(m_frameSize), id = uint16_t(1000 + k % 16);
        // The header and counter are written anew for each chunk, because the encryption below
        // overwrites the buffer. The filler is not: it is whatever the last round left there.
        std::memcpy(f, &len, 2);
        std::memcpy(f + 2, &id, 2);
        std::memcpy(f + 4, &counter, 4);
        ++counter;
      }
      rc4Process(out, plain.data(), plain.size());
      size_t sent = 0;
      // A send may take only part of the chunk. The rest has to follow in order, since one lost
      // byte would put the client's key stream out of step for good.
      while (sent < plain.size()) {
        const ssize_t n = ::send(c, plain.data() + sent, plain.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
          ::close(c);
          return;
        }
        sent += size_t(n);
      }
    }
    ::close(c);
  }

  // At least 8, for length, id and counter, and at most 65535, as the length field has 16 bits.
  int m_frameSize;
  int m_listener = -1;
  // Set by the owner's thread and read by serve(), hence atomic.
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// One window and one link for the whole process, made at the first call and never deleted. The
// window is handed back because the caller has to fetch the link's socket messages from it.
NetLink& benchLink(plat::WindowHandle& window) {
  static plat::WindowHandle w = [] {
    plat::WindowCreateParams p;
    p.rect = plat::Rect{0, 0, 8, 8};
    return plat::createWindow(p);
  }();
  static NetLink* link = new NetLink(w);
  window = w;
  return *link;
}

// Frames cut out of the received stream and handed to a dispatch switch, per second.
void BM_FramesFromLoopbackPeer(benchmark::State& state) {
  plat::WindowHandle window;
  NetLink& link = benchLink(window);
  Peer peer(int(state.range(0)));
  // The link is shared and the library may call this function several times per row, so each call
  // starts by dropping any earlier connection.
  link.close(true, 0);
  if (!link.open(plat::parseIPv4("127.0.0.1"), peer.port)) {
    state.SkipWithError("open failed");
    return;
  }
  uint64_t frames = 0, bytes = 0, sum = 0;
  // One turn of the client's loop: pass on the waiting socket messages, flush the output, then
  // take frames until no complete one is left.
  auto pump = [&] {
    plat::Message m;
    while (plat::peekMessage(m, window, NetLink::kSocketMessage, NetLink::kSocketMessage))
      link.onSocketEvent(m.wParam, m.lParam);
    link.flushSend();
    PacketReader r;
    while (link.takeFrame(r) == FrameStatus::Frame) {
      switch (r.id()) {
        case 1000: case 1001: case 1002: case 1003: case 1004: case 1005: case 1006:
        case 1007: case 1008: case 1009: case 1010: case 1011: case 1012: case 1013:
        case 1014: case 1015:
          sum += r.getU32();
          break;
        default:
          break;
      }
      ++frames;
      bytes += r.size();
    }
  };
  // The handshake is pumped through before the timed loop, so its RSA work is not in the time per
  // iteration.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (link.crypto().handshakeState() != CCrypto::kEstablished &&
         std::chrono::steady_clock::now() < deadline) {
    pump();
    plat::waitMessage(1);
  }
  for (auto _ : state) {
    // One iteration is 10,000 more frames, counted from where the last pump stopped. A pump may
    // overshoot: after 10,250 frames the next target is 20,250. A lost socket ends the wait.
    const uint64_t target = frames + 10000;
    while (frames < target && link.socket() != plat::kInvalidSocket) {
      pump();
      if (frames < target) plat::waitMessage(1);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(bytes));
  link.close(true, 0);
}
// Wall-clock time, because the frames come from another thread and this one sleeps while it waits
// for them.
BENCHMARK(BM_FramesFromLoopbackPeer)->Arg(16)->Arg(64)->Arg(512)->UseRealTime()->Unit(benchmark::kMillisecond);

// Inputs for base^e mod m on n words: an odd modulus with its top bit set, a full-width
// exponent and a base below the modulus (the private operation and the primality test).
struct ModExpInput {
  BigNum base, e, m;
};

// The same seed gives the same numbers, so both implementations can be run on equal inputs.
ModExpInput modExpInput(int words, unsigned seed) {
  std::mt19937 rng(seed);
  ModExpInput in;
  for (int k = 0; k < words; ++k) {
    in.base.w[k] = rng();
    in.e.w[k] = rng();
    in.m.w[k] = rng();
  }
  in.m.w[0] |= 1;
  in.m.w[words - 1] |= 0x80000000u;
  // With its top bit clear the base's highest word is below the modulus's, whose top bit is set,
  // so base < m whatever the lower words hold.
  in.base.w[words - 1] &= 0x7FFFFFFFu;
  return in;
}

void BM_ModExp(benchmark::State& state) {
  const int words = int(state.range(0));
  const ModExpInput in = modExpInput(words, 1);
  BigNum r;
  for (auto _ : state) {
    bnModExp(r.w, in.base.w, in.e.w, in.m.w, words);
    benchmark::DoNotOptimize(r.w);
  }
}
BENCHMARK(BM_ModExp)->Arg(kPrimeWords)->Arg(kRsaWords)->Unit(benchmark::kMicrosecond);

// Seed 1 as in BM_ModExp, so the two rows of a size compare directly.
void BM_ModExpSchoolbook(benchmark::State& state) {
  const int words = int(state.range(0));
  const ModExpInput in = modExpInput(words, 1);
  BigNum r;
  for (auto _ : state) {
    schoolbook::modExp(r.w, in.base.w, in.e.w, in.m.w, words);
    benchmark::DoNotOptimize(r.w);
  }
}
BENCHMARK(BM_ModExpSchoolbook)->Arg(kPrimeWords)->Arg(kRsaWords)->Unit(benchmark::kMicrosecond);

double secondsOf(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The client's key pair as the link generates it at start-up, over 20 seeds.
void reportKeyGeneration() {
  std::vector<double> times;
  for (int seed = 0; seed < 20; ++seed) {
    // Fixed keys for the random source make the 20 searches for primes repeatable from run to run.
    // Seeding is outside the timed call.
    uint8_t key[256];
    for (int k = 0; k < 256; ++k) key[k] = uint8_t(seed * 31 + k * 7);
    randomInitWithKey(key);
    RsaPrivateKey pair;
    times.push_back(secondsOf([&] { rsaGenerateKey(pair, 9); }));
  }
  std::sort(times.begin(), times.end());
  // With 20 sorted times the median is the mean of the 10th and 11th.
  const double median = (times[9] + times[10]) / 2;
  std::printf("key generation (512+503-bit primes, 100 witness tests), 20 seeds: median %.1f ms, worst %.1f ms\n",
              1000 * median, 1000 * times.back());
  std::vector<double> ossl;
  for (int k = 0; k < 5; ++k)
    ossl.push_back(secondsOf([] {
      if (std::system("openssl genrsa 1024 >/dev/null 2>&1") != 0) std::printf("openssl genrsa failed\n");
    }));
  std::sort(ossl.begin(), ossl.end());
  // ossl[2] is the middle one of five. A ratio above 1 means the link's generation takes longer:
  // 60 ms against 30 ms prints 2.00.
  std::printf("`openssl genrsa 1024` (process start included), 5 runs: median %.1f ms; ratio %.2f\n",
              1000 * ossl[2], median / ossl[2]);
}

// The exponentiation against the word arithmetic it replaced: the same 20 inputs per
// size, best of alternating rounds, and whether every result agrees.
void reportModExp() {
  for (int words : {kPrimeWords, kRsaWords}) {
    std::vector<ModExpInput> inputs;
    for (unsigned seed = 0; seed < 20; ++seed) inputs.push_back(modExpInput(words, seed));
    bool agree = true;
    // Agreement is checked in a pass of its own, so the comparison is not part of the times.
    for (const ModExpInput& in : inputs) {
      BigNum a, b;
      bnModExp(a.w, in.base.w, in.e.w, in.m.w, words);
      schoolbook::modExp(b.w, in.base.w, in.e.w, in.m.w, words);
      agree = agree && std::memcmp(a.w, b.w, sizeof a.w) == 0;
    }
    // Index 0 is the link's function, 1 the hand-written one; the huge start value gives way to
    // the first round.
    double best[2] = {1e9, 1e9};
    BigNum r;
    for (int round = 0; round < 5; ++round) {
      best[0] = std::min(best[0], secondsOf([&] {
        for (const ModExpInput& in : inputs) bnModExp(r.w, in.base.w, in.e.w, in.m.w, words);
      }));
      best[1] = std::min(best[1], secondsOf([&] {
        for (const ModExpInput& in : inputs) schoolbook::modExp(r.w, in.base.w, in.e.w, in.m.w, words);
      }));
    }
    // Each time covers all 20 inputs, hence the division: 0.004 s is 200 us per exponentiation.
    std::printf("modexp %d-bit: BIGNUM %.1f us, hand-written words %.1f us, %.1fx faster; results %s\n",
                32 * words, 1e6 * best[0] / 20, 1e6 * best[1] / 20, best[1] / best[0],
                agree ? "agree" : "DIFFER");
  }
}

#ifdef ORV_HAVE_OPENSSL
// Throughput ratio at 64 KiB blocks, measured back to back.
void reportRc4Ratio() {
  std::vector<uint8_t> buf(65536, 0x5A);
  Rc4State st = keyedState();
  OpensslRc4 c;
  if (!c.ok) return;
  double best[2] = {1e9, 1e9};
  // Alternating short rounds, best of each: a busy machine slows both alike.
  for (int round = 0; round < 20; ++round) {
    best[0] = std::min(best[0], secondsOf([&] {
      for (int k = 0; k < 400; ++k) rc4Process(st, buf.data(), buf.size());
    }));
    best[1] = std::min(best[1], secondsOf([&] {
      for (int k = 0; k < 400; ++k) c.run(buf.data(), int(buf.size()));
    }));
  }
  // Megabytes per round, decimal: 400 blocks make 26.2, so 0.05 s is about 524 MB/s. The ratio is
  // the link's speed over OpenSSL's: 0.05 s against 0.04 s gives 0.80.
  const double mb = 400.0 * 65536 / 1e6;
  std::printf("rc4 64 KiB blocks: link %.0f MB/s, OpenSSL %.0f MB/s, ratio %.2f\n", mb / best[0],
              mb / best[1], best[1] / best[0]);
}
#endif

}  // namespace

// The reports time themselves and run after the registered benchmarks, whatever filter was given.
// reportKeyGeneration reseeds the link's random source with fixed keys and comes last, after the
// row that opens connections.
int main(int argc, char** argv) {
  linkStartup();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
#ifdef ORV_HAVE_OPENSSL
  reportRc4Ratio();
#endif
  reportModExp();
  reportKeyGeneration();
  return 0;
}
