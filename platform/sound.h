// The sound devices: a player and a recorder of 16-bit little-endian PCM.
//
// On Linux these are ALSA devices, "default" unless a route names another (ALSA's own "null" and
// "file" devices serve tests). A route with a folder uses raw PCM files there instead, paced by the
// monotonic clock as a sound card would be: the player appends to playback.pcm, and the recorder
// reads capture.pcm over and over, which must exist for there to be a recorder. The player makes
// the folder, and those above it, for the owner only when they are not there. The folder may be one
// that other users can write to.
//
// A device belongs to one thread at a time, except stop(), which any thread may call.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace zarko::platform {

struct sound_route {
  std::string device = "default";
  std::string folder;  // not empty: files instead of a device
};

struct sound_format {
  uint32_t rate = 48000;
  uint32_t channels = 2;

  uint32_t frame_bytes() const { return 2 * channels; }
};

class sound_player {
 public:
  virtual ~sound_player() = default;
  // Blocks until every frame is accepted, which takes about as long as playing what was already
  // queued beyond the device's buffer. False when the device has failed or was stopped.
  virtual bool play(std::span<const uint8_t> frames) = 0;
  // Makes a play() in progress, and every later one, return false at once, discarding what is
  // queued and what that play() has left. It only signals the playing thread, which alone touches
  // the device.
  virtual void stop() = 0;
};

class sound_recorder {
 public:
  virtual ~sound_recorder() = default;
  // Blocks until the block is full. False when the device has gone or was stopped.
  virtual bool record(std::span<uint8_t> block) = 0;
  // As the player's: a record() in progress, and every later one, returns false at once.
  virtual void stop() = 0;
};

// None when there is no such device. The files are opened as the log files are (files.h): a link,
// or a file that another user owns, is refused, and playback.pcm is created for the owner only.
// When a file is refused or cannot be opened, `refusal` says why, as for every opening in files.h.
std::unique_ptr<sound_player> open_sound_player(const sound_route& route, sound_format format,
                                                std::string* refusal = nullptr);
std::unique_ptr<sound_recorder> open_sound_recorder(const sound_route& route, sound_format format,
                                                    std::string* refusal = nullptr);

// How many recorders there are, 0 or 1 for a route; counted afresh on every call. For a folder,
// whatever has the name capture.pcm counts, so that an open refuses it with a reason.
uint32_t count_sound_recorders(const sound_route& route);

}  // namespace zarko::platform
