// The hexagon platforms of a location: groups of hexagonal floor tiles, each drawn by
// its own platform object, that the server raises, lowers and shakes. While a platform
// moves, the cell links along its sides block passage; animated static objects standing
// on a platform ride along. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/events/system_events.h"
#include "core/math/vec.h"
#include "world/location/location_links.h"

class location_c;
struct HexagonElement;

// What an animated static object keeps to ride a platform: its place in the element's
// rider list and the height it had when it joined its location.
struct HexagonRider {
  explicit HexagonRider(LocationObject& rider) : object(&rider) {}
  HexagonRider(const HexagonRider&) = delete;
  HexagonRider& operator=(const HexagonRider&) = delete;
  ~HexagonRider() { unlink(); }

  // Leaves the current element, then joins the tail of the riders of the element under
  // the object's position, when there is one.
  void attachToHexagon(location_c& location);
  // Leaves the element's rider list and forgets the element.
  void unlink();

  LocationObject* object;
  HexagonRider* nextRider = nullptr;
  HexagonRider* previousRider = nullptr;
  HexagonElement* element = nullptr;
  float baseHeight = 0;
};

// One platform of a group.
struct HexagonElement {
  HexagonElement() = default;
  HexagonElement(const HexagonElement&) = delete;
  HexagonElement& operator=(const HexagonElement&) = delete;
  ~HexagonElement();

  // Places every rider at its own x and y and its base height plus the platform's rise
  // above the element's centre.
  void moveRiders();
  // Points the handle at the platform (null: none); the handle reads null once the
  // platform is deleted.
  void setPlatform(LocationObject* object);

  Vect3f centre{0, 0, 0};
  float speed = 0;  // 1 / seconds; 0: not moving
  float targetHeight = 0;
  float startHeight = 0;
  float time = 0;   // of the move (0..1) or of the shake (seconds)
  float shakePhase = 0;
  HexagonElement* neighbours[6] = {};
  std::uint32_t sideLinks[6] = {};
  std::uint32_t modelUid = 0;
  std::uint32_t platformId = 0;
  LocationObject* platform = nullptr;  // weak: nulled when the platform is deleted
  std::unique_ptr<PlacementAdjust> adjust;
  HexagonRider* firstRider = nullptr;
  HexagonRider* lastRider = nullptr;
  bool shaking = false;
};

struct HexagonGroup {
  std::uint32_t value = 0;  // "g"
  float size = 0;           // "s": across the flats, and between neighbour centres
  float angle = 0;          // "a", radians
  float scale = 1.0f;       // "m"
  float corners[6][2] = {};
  std::vector<std::unique_ptr<HexagonElement>> elements;
};

class hexagons_c {
 public:
  explicit hexagons_c(location_c& location);
  hexagons_c(const hexagons_c&) = delete;
  hexagons_c& operator=(const hexagons_c&) = delete;
  ~hexagons_c();

  // The groups of item "g" of "hexagons": one per child folder (null or not a folder:
  // none). The previous groups go first.
  void readGroups(const servlib::storage_item_base_c* g);
  // Deletes every group; the platforms stay in the location's registry.
  void clearGroups();
  bool empty() const { return groups_.empty(); }
  const std::vector<std::unique_ptr<HexagonGroup>>& groups() const { return groups_; }

  // The element whose platform holds (x, y) on the ground plane, or null.
  HexagonElement* elementAt(float x, float y) const;
  // Once per frame on the current location with the game interface started: creates
  // missing platforms, advances moves and shakes.
  void frame();
  // The messages SA_HEXAGONS (1007), SA_HEXAGON_MOVE (1008) and SA_HEXAGON_SHAKING (1011)
  // by their payload (after the 4-byte header); a payload shorter than its fixed part is
  // ignored.
  void onMessage(std::uint16_t id, const std::uint8_t* payload, std::size_t size);
  void setHeight(std::uint32_t platformId, float height);
  void moveTo(std::uint32_t platformId, float height, std::uint32_t durationMs);
  void shake(std::uint32_t platformId);

  // The first element, in group and element order, whose platform exists with that id.
  HexagonElement* findPlatform(std::uint32_t platformId) const;

 private:
  class FrameReceiver final : public system_event_receiver_c {
   public:
    FrameReceiver(int list, hexagons_c& owner) : system_event_receiver_c(list), owner_(owner) {}
    std::uint32_t handle(const void*) override {
      owner_.frame();
      return 0;
    }
    void removed() override {}

   private:
    hexagons_c& owner_;
  };

  void createPlatform(const HexagonGroup& group, HexagonElement& element);
  void placePlatform(HexagonElement& element, float height);

  location_c& location_;
  FrameReceiver active_{sevt_frame, *this};
  FrameReceiver inactive_{sevt_frame_inactive, *this};
  std::vector<std::unique_ptr<HexagonGroup>> groups_;
};
