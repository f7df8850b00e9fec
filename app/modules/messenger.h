// The message bus: typed messages between modules and game objects, delivered at once
// to the receivers registered for the message id, plus messages delivered after a delay
// by the bus's own timers. Main thread only.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/timer/timer_manager.h"
#include "core/util/singleton.h"

// Message ids.
enum gmessage_id : int {
  gmsg_place_window = 0,     // rectangle {x, y, width, height}; a receiver that placed it answers 4
  gmsg_render_area = 1,      // rectangle as for 0
  gmsg_input = 3,            // input_event_s
  gmsg_init_done = 4,        // none
  gmsg_render_resized = 5,   // none
  gmsg_loc_object_added = 6,
  gmsg_loc_object_removed = 7,
  gmsg_get_player = 8,
  gmsg_loading_progress = 9, // float
  gmsg_loc_10 = 10,
  gmsg_loc_11 = 11,
  gmsg_loc_12 = 12,
  gmsg_loc_render = 13,
  gmsg_loc_loaded = 14,
  gmsg_loc_unloaded = 15,
  gmsg_camera_query = 16,
  gmsg_count = 18
};

// Result bits of a delivery.
constexpr std::uint32_t gmsg_stop = 1;        // receiver-defined stop (message 3: skip the frame)
constexpr std::uint32_t gmsg_remove = 2;      // remove this receiver
constexpr std::uint32_t gmsg_handled = 4;     // handled / consumed
constexpr std::uint32_t gmsg_break = 8;       // no later receiver is called
constexpr std::uint32_t gmsg_custom = 0x10;   // receiver-defined (message 16: veto)

// The payload of one message: 16 bytes whose layout belongs to the message id.
// Receivers may write into it (answers travel back to the sender this way).
struct gmessage_param_s {
  alignas(8) unsigned char bytes[16];

  template <class T>
  static gmessage_param_s of(const T& value) {
    static_assert(sizeof(T) <= 16 && std::is_trivially_copyable_v<T>);
    gmessage_param_s p{};
    std::memcpy(p.bytes, &value, sizeof(T));
    return p;
  }
  template <class T>
  T get() const {
    static_assert(sizeof(T) <= 16 && std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }
  template <class T>
  void set(const T& value) {
    static_assert(sizeof(T) <= 16 && std::is_trivially_copyable_v<T>);
    std::memcpy(bytes, &value, sizeof(T));
  }
};

class gmessenger_c;

class gmessage_receiver_c {
 public:
  // Appends the receiver at the tail of the list of message id on the live bus.
  explicit gmessage_receiver_c(int id);
  // Unlinks it.
  virtual ~gmessage_receiver_c();
  gmessage_receiver_c(const gmessage_receiver_c&) = delete;
  gmessage_receiver_c& operator=(const gmessage_receiver_c&) = delete;

  virtual std::uint32_t handle(gmessage_param_s& param) = 0;
  // Called after handle answered bit 2; the default deletes the receiver, so receivers
  // answering 2 without overriding this must have been created with new.
  virtual void removed() { delete this; }

  void unlink();
  int id() const { return id_; }
  gmessage_receiver_c* next() const { return next_; }

 private:
  friend class gmessenger_c;
  gmessage_receiver_c* next_ = nullptr;
  gmessage_receiver_c* prev_ = nullptr;
  gmessenger_c* bus_ = nullptr;
  int id_;
};

class gmessenger_c : public servlib::singleton_c, public servlib::timer_subscriber_c {
 public:
  gmessenger_c();
  // Releases the timers and the delayed table; receivers still linked are detached.
  ~gmessenger_c() override;

  // The live bus, or null.
  static gmessenger_c* instance();

  // Delivers the message to the receivers of id in order; answers the OR of their
  // results (bits 2 and 8 taken out), also written to outFlags when given.
  std::uint32_t send(int id, std::uint32_t* outFlags, gmessage_param_s& param);
  std::uint32_t send(int id, gmessage_param_s& param) { return send(id, nullptr, param); }

  // Queues the message for delivery once `seconds` of frame time have passed. Answers
  // false for an id outside 0..17.
  bool send_delayed(int id, const gmessage_param_s& param, double seconds);

  // Once per frame: runs the bus's timers by the frame time (seconds), delivering the
  // delayed messages that are due, then frees one stale record of the table.
  void pump(double frameSeconds);

  gmessage_receiver_c* head(int id) const { return (id >= 0 && id < gmsg_count) ? lists_[id].head : nullptr; }
  std::size_t delayed_capacity() const { return delayed_.size(); }
  std::size_t delayed_pending() const;

  void on_timer(int index) override;

 private:
  friend class gmessage_receiver_c;
  struct list_s {
    gmessage_receiver_c* head = nullptr;
    gmessage_receiver_c* tail = nullptr;
  };
  struct delayed_s {
    gmessage_param_s param;
    std::uint32_t id;  // gmsg_count marks a free record
  };

  list_s lists_[gmsg_count];
  std::vector<delayed_s> delayed_;
  servlib::timer_manager_c timers_{32, 32};
  std::size_t sweep_ = 0;
};
