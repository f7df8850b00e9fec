/*
 * Passes the camera settings through an archive, one named entry per field, and after reading
 * hands the field of view on to the camera through the link table.
 */
#include "app/config/camera_prm.h"

#include "app/config/links.h"

void CameraPrm::serialize(refl::Archive& ar) {
  ar(Fov, "Fov", "Fov");
  ar(distanceMin, "distanceMin", "distanceMin");
  ar(distanceMax, "distanceMax", "distanceMax");
  ar(pitchMinDown, "pitchMinDown", "pitchMinDown");
  ar(pitchMaxDown, "pitchMaxDown", "pitchMaxDown");
  ar(pitchMinUp, "pitchMinUp", "pitchMinUp");
  ar(pitchMaxUp, "pitchMaxUp", "pitchMaxUp");
  ar(pitchSens, "pitchSens", "pitchSens");
  ar(yawSens, "yawSens", "yawSens");
  ar(clip, "clip", "clip");
  ar(castDeltaXY, "castDeltaXY", "castDeltaXY");
  ar(castDeltaZ, "castDeltaZ", "castDeltaZ");
  ar(castOffset, "castOffset", "castOffset");
  ar(inertia, "inertia", "inertia");
  ar(inertiaZ, "inertiaZ", "inertiaZ");
  ar(inertiaReturn, "inertiaReturn", "inertiaReturn");
  ar(anglePrecision, "anglePrecision", "anglePrecision");
  ar(positionPrecision, "positionPrecision", "positionPrecision");
  ar(distancePrecision, "distancePrecision", "distancePrecision");
  ar(yawByPlayer, "yawByPlayer", "yawByPlayer");
  ar(yawDeltaMin, "yawDeltaMin", "yawDeltaMin");
  ar(forwardSector, "forwardSector", "forwardSector");
  ar(minAngleDelay, "minAngleDelay", "minAngleDelay");
  ar(maxAngleDelay, "maxAngleDelay", "maxAngleDelay");
  ar(yawStiffness, "yawStiffness", "yawStiffness");
  ar(inertiaVelocity, "inertiaVelocity", "inertiaVelocity");
  ar(treeDistance, "treeDistance", "treeDistance");
  ar(treeFadeIn, "treeFadeIn", "treeFadeIn");
  ar(treeFadeOut, "treeFadeOut", "treeFadeOut");
  ar(treeAlpha, "treeAlpha", "treeAlpha");
  // Runs after the entries above, so it sees the Fov just read; with 45 degrees the link receives
  // about 0.785 radians. Writing the record must not disturb the camera, hence the isInput test,
  // and an unset link is skipped, so the parameters can be read without a camera attached.
  if (ar.isInput() && configLinks().cameraFovRead) configLinks().cameraFovRead(fovRadians());
}
