// Test support: what only tests do to a link.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>

#include "net/link/netlink.h"

struct NetLinkTestAccess {
  // Hands every frame the link queues from now on (before any delay) to the observer;
  // null stops.
  static void observeQueued(NetLink& link,
                            std::function<void(const std::uint8_t* frame, std::uint16_t length)> observer) {
    link.m_queuedObserver = std::move(observer);
  }
};
