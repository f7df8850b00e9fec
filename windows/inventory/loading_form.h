// LoadingForm ("loading"): the window shown while a location loads. The main loop runs no
// frames then, so the window draws and presents a frame of its own whenever the progress
// changes. It shows one picture of a set, chosen anew each time the window is made, the
// progress bar "progress" and the percentage "percent", keeps the design's proportions on
// any screen, and asks for the "busy" cursor.
//
// The picture set comes from the name of the window's first picture box: all but its
// last two characters are the pictures' path prefix, the last two their number N
// (decimal); picture k (01 to N) is the prefix, k in two digits and ".png".
//
// Main thread only.
#pragma once
#include <string>
#include <string_view>

#include "interface/forms/form_handle.h"

class LoadingForm : public FormHandle {
 public:
  // Chooses the picture, lays the window out and draws it with progress 0.
  LoadingForm();

  // x in 0..1 sets the bar and "NN %" (x * 100 truncated); a negative x only redraws.
  // Either way one frame is drawn and presented at once.
  void setProgress(float x);

  // Scaled by the axis on which the screen is relatively narrower than the design,
  // centred on the other axis.
  void updatePosition(int previousScale) override;

  // The picture file of a picture box name for a counter value in milliseconds: N from the
  // name's last two characters (a number below 1, or no number, counts as 1), k =
  // counter mod N + 1.
  static std::string pictureFile(std::string_view boxName, std::int64_t counterMs);

 private:
  void drawFrame();
};
