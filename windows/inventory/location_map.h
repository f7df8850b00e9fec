// The picture of a location's map: which file shows it and where it goes so that the
// drawn part of the map (its pixels with any alpha) sits centred in a rectangle, scaled
// down to fit when larger. The map window and the mini map place their markers with
// worldToMapUV over the square picture this gives.
#pragma once
#include <string>

#include "core/image/bitmap.h"

class logic_location;
class PictureBox;

// The file that shows the location's map: "ui/map/<id>.png", else "ui/minimap/<id>.png",
// else "ui/map/default.png"; with its bytes decoded into image (left empty when the chosen
// file is missing or does not decode).
std::string LocationMapFile(const logic_location& location, servlib::bitmap_c& image);

// The square side and top-left corner of an image of width imageWidth whose opaque box
// is `box`, fitted into the rectangle (x0, y0)-(x1, y1). False for a rectangle without
// area, which the caller fills with the rectangle itself.
struct MapPicturePlace {
  int x = 0;
  int y = 0;
  int side = 0;
};
bool FitLocationMap(int imageWidth, int imageHeight, const servlib::bitmap_rect_s& box, int x0, int y0, int x1,
                    int y1, MapPicturePlace& place);

// Shows the location's map picture in the picture control, placed in the rectangle (in
// the picture's parent's coordinates); a picture that does not load takes the rectangle.
void loadLocationMapImage(const logic_location& location, PictureBox& picture, int x0, int y0, int x1, int y1);
