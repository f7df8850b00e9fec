// Sockets: IPv4 TCP over the system's sockets, with the calling conventions and error
// numbers the game's network code was written against.
//
// Every call that fails records an error number for the calling thread, read back with
// lastSocketError(). The numbers are the Windows socket error numbers (kErrWouldBlock,
// kErrConnRefused, ...), because callers show them to the player and compare them.
//
// A socket is a plain handle. Blocking is the default; setNonBlocking() switches a
// socket so that connect, send and receive return kErrWouldBlock instead of waiting.
// Readiness is polled with waitReadable()/waitWritable(). Sockets never raise SIGPIPE:
// writing to a peer that has gone fails with an error instead.
//
// Addresses are IPv4 numbers in network byte order (as in a sockaddr_in), ports are
// host-order numbers.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace plat {

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;
constexpr int kSocketError = -1;
constexpr uint32_t kAddrNone = 0xFFFFFFFFu;  // the INADDR_NONE of a failed resolve

// Windows socket error numbers.
constexpr int kErrInterrupted = 10004;
constexpr int kErrBadHandle = 10009;
constexpr int kErrAccess = 10013;
constexpr int kErrFault = 10014;
constexpr int kErrInvalid = 10022;
constexpr int kErrTooManySockets = 10024;
constexpr int kErrWouldBlock = 10035;
constexpr int kErrInProgress = 10036;
constexpr int kErrAlready = 10037;
constexpr int kErrNotSocket = 10038;
constexpr int kErrMessageSize = 10040;
constexpr int kErrAddrInUse = 10048;
constexpr int kErrAddrNotAvail = 10049;
constexpr int kErrNetDown = 10050;
constexpr int kErrNetUnreach = 10051;
constexpr int kErrConnAborted = 10053;
constexpr int kErrConnReset = 10054;
constexpr int kErrNoBuffers = 10055;
constexpr int kErrIsConnected = 10056;
constexpr int kErrNotConnected = 10057;
constexpr int kErrShutdown = 10058;
constexpr int kErrTimedOut = 10060;
constexpr int kErrConnRefused = 10061;
constexpr int kErrHostUnreach = 10065;
constexpr int kErrNotInitialised = 10093;
constexpr int kErrHostNotFound = 11001;

// The error of the last failed socket call on this thread (0 when none failed yet).
int lastSocketError();
void setLastSocketError(int error);
// The Windows number for a system errno value (kErrInvalid for one without a match).
int socketErrorFromErrno(int err);

// Start-up and clean-up of the socket service. Calls nest: each startup needs its own
// cleanup; the service stays up while the depth is above 0. Sockets work without it,
// as on a system that needs no start-up; the depth is kept so that pairing can be
// checked.
bool startupNetwork();
void cleanupNetwork();
int networkStartupDepth();

// A dotted IPv4 number ("127.0.0.1") to its address; kAddrNone when the text is not
// one (as inet_addr).
uint32_t parseIPv4(std::string_view text);
// The dotted text of an address (as inet_ntoa).
std::string ipv4ToText(uint32_t address);
// Looks a host name up and gives its first IPv4 address, or kAddrNone (error
// kErrHostNotFound). Blocks while the system's resolver works.
uint32_t lookupHost(std::string_view name);

// Replaces the name lookup behind lookupHost (tests count or stall lookups with it);
// an empty function restores the system's. Returns the previous replacement.
using HostLookup = std::function<uint32_t(std::string_view name)>;
HostLookup setHostLookup(HostLookup lookup);

// A new IPv4 TCP socket, blocking; kInvalidSocket on failure.
SocketHandle openTcpSocket();
// Closes the handle. A thread blocked on the socket is not woken by this: shut the
// socket down first.
bool closeSocket(SocketHandle s);
// Shuts down both directions of every socket openTcpSocket() made that is not closed
// yet, so that its peer sees the connection end now (the handles stay open). For the
// crash handler: no allocation, no lock, only async-signal-safe calls. The first
// kMaxTrackedSockets sockets open at once are tracked; the game has a few.
void shutDownOpenSockets();
constexpr int kMaxTrackedSockets = 64;
bool setNonBlocking(SocketHandle s, bool nonBlocking);

// Connects to address:port. A blocking socket waits for the outcome; a non-blocking
// one returns false with kErrWouldBlock while the connection is being made (poll
// waitWritable() and then connectResult()).
bool connectSocket(SocketHandle s, uint32_t address, uint16_t port);
// The outcome of a non-blocking connect once the socket became writable: true when
// connected, else false with the error (kErrConnRefused, kErrTimedOut, ...).
bool connectResult(SocketHandle s);
// Connects within timeoutMs (kWaitForever waits as long as the system does). The
// socket stays in the blocking mode it had. On time-out the error is kErrTimedOut.
bool connectWithTimeout(SocketHandle s, uint32_t address, uint16_t port, uint32_t timeoutMs);

// Bytes sent (at least 1 when length > 0) or kSocketError.
int sendSome(SocketHandle s, const void* data, int length);
// Bytes received, 0 when the peer closed its side, or kSocketError.
int receiveSome(SocketHandle s, void* buffer, int length);

enum class ShutdownHow { Receive = 0, Send = 1, Both = 2 };
// Ends one or both directions; wakes threads blocked in receive on the socket.
bool shutdownSocket(SocketHandle s, ShutdownHow how);

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
// 1 when the socket is ready within timeoutMs (readable: data, end of stream or an
// error to report; writable: connected or failed), 0 on time-out, kSocketError on
// failure.
int waitReadable(SocketHandle s, uint32_t timeoutMs);
int waitWritable(SocketHandle s, uint32_t timeoutMs);

// The peer's address of a connected socket, or kAddrNone.
uint32_t peerAddress(SocketHandle s);

}  // namespace plat
