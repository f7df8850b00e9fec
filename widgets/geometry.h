// Integer pixel geometry of the toolkit: points and sizes (Vect2) and rectangles (Rect).
#pragma once

namespace refl {
class Archive;
}

namespace ww {

struct Vect2 {
  Vect2() = default;
  Vect2(int x, int y) : x(x), y(y) {}

  void clear() { x = y = 0; }

  Vect2 operator+(const Vect2& o) const { return Vect2(x + o.x, y + o.y); }
  Vect2& operator+=(const Vect2& o) {
    x += o.x;
    y += o.y;
    return *this;
  }
  Vect2 operator*(int factor) const { return Vect2(x * factor, y * factor); }
  Vect2& operator*=(int factor) {
    x *= factor;
    y *= factor;
    return *this;
  }
  bool operator!=(const Vect2& o) const { return x != o.x || y != o.y; }
  bool operator==(const Vect2& o) const { return !(*this != o); }

  // x then y, unnamed, labels "^x" and "^y".
  void serialize(refl::Archive& ar);

  int x = 0;
  int y = 0;
};

// The maximum corner is exclusive. No normalisation: width or height may be zero or
// negative.
struct Rect {
  Rect() = default;
  Rect(int minX, int minY, int maxX, int maxY) : minX(minX), minY(minY), maxX(maxX), maxY(maxY) {}

  void set(int newMinX, int newMinY, int newMaxX, int newMaxY) {
    minX = newMinX;
    minY = newMinY;
    maxX = newMaxX;
    maxY = newMaxY;
  }
  int width() const { return maxX - minX; }
  int height() const { return maxY - minY; }
  // One edge alone; the opposite corner stays.
  void setLeft(int left) { minX = left; }
  void setTop(int top) { minY = top; }
  // From the left or top edge.
  void setWidth(int width) { maxX = minX + width; }
  void setHeight(int height) { maxY = minY + height; }
  Vect2 minimum() const { return Vect2(minX, minY); }
  Rect translated(const Vect2& offset) const {
    return Rect(minX + offset.x, minY + offset.y, maxX + offset.x, maxY + offset.y);
  }
  bool operator==(const Rect& o) const {
    return minX == o.minX && minY == o.minY && maxX == o.maxX && maxY == o.maxY;
  }

  // minX, minY, maxX, maxY, unnamed, labels "&minX" .. "&maxY".
  void serialize(refl::Archive& ar);

  int minX = 0;
  int minY = 0;
  int maxX = 0;
  int maxY = 0;
};

}  // namespace ww
