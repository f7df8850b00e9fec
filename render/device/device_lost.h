// DeviceLostNotifier: the base of every object that owns a device resource which a device
// reset destroys. All notifiers form one intrusive list, newest first; the device reset
// tells every one of them, in list order, that the device is about to be reset (onLost:
// release default-pool resources) and that it has been reset (onReset).
#pragma once

class DeviceLostNotifier {
 public:
  DeviceLostNotifier(const DeviceLostNotifier&) = delete;
  DeviceLostNotifier& operator=(const DeviceLostNotifier&) = delete;

  virtual void onLost() = 0;
  virtual void onReset() = 0;

  // The notifier nearer the head (newer), and the next one (older).
  DeviceLostNotifier* prevNotifier() const noexcept { return prev_; }
  DeviceLostNotifier* nextNotifier() const noexcept { return next_; }

  // The newest notifier; null when there is none.
  static DeviceLostNotifier* head() noexcept;

  // Run onLost, or onReset, of every notifier in list order. The successor is read
  // before each call, so a notifier may unlink itself from its own callback.
  static void notifyLost();
  static void notifyReset();

 protected:
  // Links the object in at the head of the list.
  DeviceLostNotifier() noexcept;
  // Unlinks it.
  virtual ~DeviceLostNotifier();

 private:
  DeviceLostNotifier* prev_;
  DeviceLostNotifier* next_;
};
