// Socket notifications posted to a window, for a program whose network code runs on
// its window thread between frames.
//
// asyncSelect() makes a socket non-blocking and has a service thread post `message` to
// the window whenever one of the selected events happens: wParam is the socket, the low
// 16 bits of lParam the event and the high 16 bits a socket error number (0 = none).
// The events are re-enabled the way the program expects:
//   - connect: once, when a connection started with asyncConnect completes or fails;
//   - write:   once after a successful connect (or at once for a socket that is already
//              connected when selected), then again only after an asyncSend has failed
//              with kErrWouldBlock and the socket has room again;
//   - read:    when data arrives, and again after each asyncReceive while data remains;
//   - close:   once, when the peer has closed (error 0) or reset the connection, after
//              the data before it has been read.
// Reading and writing a selected socket must go through asyncReceive and asyncSend so
// that the events are re-enabled.
//
// Cancelling (events 0) stops the notifications at once. Called on the window's own
// thread it also removes the socket's notifications still waiting in the window's
// queue, so a socket number the system hands out again never receives the old socket's
// events.
#pragma once
#include <cstdint>
#include <string>

#include "platform/socket.h"
#include "platform/types.h"

namespace plat {

constexpr uint32_t FD_READ = 0x01;
constexpr uint32_t FD_WRITE = 0x02;
constexpr uint32_t FD_OOB = 0x04;
constexpr uint32_t FD_ACCEPT = 0x08;
constexpr uint32_t FD_CONNECT = 0x10;
constexpr uint32_t FD_CLOSE = 0x20;

constexpr intptr_t makeSelectParam(uint32_t event, uint32_t error) {
  return intptr_t((event & 0xFFFF) | ((error & 0xFFFF) << 16));
}
constexpr uint32_t selectEvent(intptr_t lParam) { return uint32_t(lParam) & 0xFFFF; }
constexpr uint32_t selectError(intptr_t lParam) { return (uint32_t(lParam) >> 16) & 0xFFFF; }

// Selects the events (FD_* bits) of a socket for the window; 0 cancels. False (with the
// error) when the socket cannot be made non-blocking or the window is invalid.
bool asyncSelect(SocketHandle s, WindowHandle window, uint32_t message, uint32_t events);
// connectSocket for a selected socket: the outcome arrives as the connect event.
// Returns false with kErrWouldBlock while the connection is being made.
bool asyncConnect(SocketHandle s, uint32_t address, uint16_t port);
// sendSome / receiveSome that re-enable the write and read events.
int asyncSend(SocketHandle s, const void* data, int length);
int asyncReceive(SocketHandle s, void* buffer, int length);

// TCP_NODELAY and SO_RCVBUF.
bool setNoDelay(SocketHandle s, bool on);
bool setReceiveBufferSize(SocketHandle s, int bytes);

// The C library's text for a Windows socket error number, or empty when the number
// has no counterpart there.
std::string socketErrorDescription(int error);

}  // namespace plat
