#include "testbed/server/desktop.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "config/env.h"
#include "imaging/imaging.h"
#include "transport/media/zarko_data.h"

namespace zarko::testbed {
namespace {

using namespace std::chrono_literals;

// The transport keeps 100 packets for repair: the window and one slice more stay within them.
constexpr size_t slice_bytes = 10'000;
constexpr size_t window_packets = 72;

// The client holds slices behind a hole for 550 ms, and then lets them go only when another packet
// arrives; their results take the rest of a round trip to come back. So silence for that long is
// answered with one more slice, and the wait doubles while it lasts. A wait shorter than the round
// trip would count every slice on its way as lost, and code its strip again, over and over.
constexpr auto first_timeout = 600ms;
constexpr unsigned most_doublings = 3;

constexpr uint8_t subsessions = 16;
constexpr uint32_t refresh_hz = 60;

picture checked(picture image) {
  if (image.width < 1 || image.width > ZUVO_IMG_DECODER_MAX_WIDTH || image.height < 1 ||
      image.height > ZUVO_IMG_DECODER_MAX_HEIGHT) {
    throw std::invalid_argument{"a picture must be from 1 to 4096 pixels a side"};
  }
  return image;
}

// Reduced blanking, for any size; no monitor will ever be driven with it.
sZUVO_DMT_TIMING timing_for(uint32_t width, uint32_t height) {
  const auto axis = [](uint32_t size, uint16_t front, uint16_t sync, uint16_t back) {
    const auto addressable = static_cast<uint16_t>(size);
    const auto blank = static_cast<uint16_t>(front + sync + back);
    return dmt_axis{.total = static_cast<uint16_t>(addressable + blank),
                    .addressable = addressable,
                    .blank_start = addressable,
                    .blank_time = blank,
                    .sync_start = static_cast<uint16_t>(addressable + front),
                    .front_porch = front,
                    .sync_time = sync,
                    .back_porch = back};
  };
  sZUVO_DMT_TIMING timing{.refresh_hz = refresh_hz,
                          .horizontal_sync_positive = true,
                          .horizontal = axis(width, 48, 32, 80),
                          .vertical = axis(height, 3, 6, 26)};
  timing.horizontal_frequency_hz = refresh_hz * timing.vertical.total;
  timing.pixel_clock_hz = timing.horizontal_frequency_hz * timing.horizontal.total;
  return timing;
}

// The longer of what the transport measures and what the client's last result took.
std::chrono::steady_clock::duration round_trip(std::chrono::steady_clock::duration last_latency) {
  const std::chrono::milliseconds measured{zuvo_mgmt_zarko_data_get_statistics().smoothed_rtt_ms};
  return std::max<std::chrono::steady_clock::duration>(measured, last_latency);
}

// A packet for which there is no descriptor is as good as lost on the way.
void send(const coded_slice& packets) {
  const int32_t channel = zuvo_zarko_data_get_chan_handle(ZUVO_ZARKO_DATA_MEDIA_CHAN_IMAGING);
  for (const auto& [tag, payload] : packets) {
    desc_ptr packet = zuvo_desc_malloc(payload.size());
    if (!packet) continue;
    std::ranges::copy(payload, packet->data_start);
    zuvo_zarko_data_send(channel, std::move(packet), tag);
  }
}

}  // namespace

// ---- The picture

desktop::desktop(picture image) : image_{checked(std::move(image))} {}

void desktop::draw(const std::function<void(picture&)>& painter) {
  const std::scoped_lock lock{mutex_};
  painter(image_);
  picture_changed();
}

void desktop::show(picture image) {
  image = checked(std::move(image));
  const std::scoped_lock lock{mutex_};
  image_ = std::move(image);
  picture_changed();
}

picture desktop::snapshot() const {
  const std::scoped_lock lock{mutex_};
  return image_;
}

bool desktop::matches_layout() const {
  return image_.width == announced_width_ && image_.height == announced_height_;
}

// Without a stream, the exchange to come will find the picture as it is then.
void desktop::picture_changed() {
  if (!stream_) return;
  if (matches_layout()) {
    stream_->coder.set_picture(image_);
  } else {
    stream_.reset();
    callbacks_.display_config_change();
  }
  changed_.notify_all();
}

void desktop::tamper_with_next_slice(std::function<void(coded_slice&)> tamper) {
  const std::scoped_lock lock{mutex_};
  tamper_ = std::move(tamper);
}

bool desktop::wait_until_exact(std::chrono::milliseconds limit) {
  std::unique_lock lock{mutex_};
  return changed_.wait_for(lock, limit, [this] {
    return stream_ && stream_->in_flight.empty() && stream_->coder.finished();
  });
}

// ---- The server's life

void desktop::configure(key_settings& settings) {
  // The encoder has none of these tools.
  for (const char* key : {"zarko.enable_tile_based_image_caching",
                          "zarko.enable_temporal_image_caching", "zarko.enable_zarko_video_1"}) {
    settings.try_emplace(key, "0");
  }
  zuvo_mgmt_img_set_host_hooks(shared_from_this());
}

void desktop::started() { thread_ = std::thread{&desktop::run, this}; }

void desktop::session_ended() {
  {
    const std::scoped_lock lock{mutex_};
    stopping_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

// ---- The imaging manager's calls

void desktop::soft_img_codec_lib_init(encoder_callbacks callbacks) {
  const std::scoped_lock lock{mutex_};
  callbacks_ = std::move(callbacks);
}

parameter_block desktop::soft_img_encoder_parameters() {
  return pack_parameter_block(encoder_parameters());
}

eZUVO_ERR desktop::soft_img_get_display_info(uint32_t display, host_display& info) {
  if (display != 0) return ZUVO_ERR_NOT_FOUND;
  const std::scoped_lock lock{mutex_};
  announced_width_ = image_.width;
  announced_height_ = image_.height;
  info = {
      .rectangle = {0, 0, static_cast<int32_t>(image_.width), static_cast<int32_t>(image_.height)},
      .timing = timing_for(image_.width, image_.height)};
  return ZUVO_SUCCESS;
}

uint8_t desktop::soft_img_encoder_sync() {
  const std::scoped_lock lock{mutex_};
  return subsession_;
}

void desktop::soft_img_codec_run(const encoder_settings& settings) {
  const uint32_t frame_rate = env_uint8("zarko.maximum_frame_rate");
  const std::scoped_lock lock{mutex_};
  if (!matches_layout()) {
    callbacks_.display_config_change();
    return;
  }
  stream_.emplace(
      stream{.coder = encoder{image_, coding_for(settings.coding, {.slice_bytes = slice_bytes})},
             .payload_size = settings.payload_size,
             .frame_interval = frame_rate > 0 ? 1000ms / frame_rate : 0ms});
  changed_.notify_all();
}

// Packets of this stream may still be on their way when the next begins.
void desktop::soft_img_encoder_disable() {
  const std::scoped_lock lock{mutex_};
  stream_.reset();
  subsession_ = (subsession_ + 1) % subsessions;
}

void desktop::soft_img_encoder_slice_result(const slice_outcome& outcome) {
  const std::scoped_lock lock{mutex_};
  if (!stream_) return;
  stream_->last_progress = clock::now();
  stream_->timeouts = 0;
  if (outcome.latency_ms > 0) stream_->last_latency = std::chrono::milliseconds{outcome.latency_ms};
  const auto slice =
      std::ranges::find(stream_->in_flight, outcome.flight, &slice_in_flight::flight);
  if (slice == stream_->in_flight.end()) return;
  if (outcome.result != ZUVO_IMG_DECODER_STATUS_OK) stream_->coder.slice_lost(slice->name);
  stream_->in_flight.erase(slice);
  changed_.notify_all();
}

// ---- The thread

void desktop::run() {
  std::unique_lock lock{mutex_};
  while (!stopping_) {
    if (!await_turn(lock)) continue;
    const coded_slice packets = next_packets();
    lock.unlock();
    send(packets);
    lock.lock();
  }
}

bool desktop::await_turn(std::unique_lock<std::mutex>& lock) {
  if (!stream_ || (stream_->in_flight.empty() && stream_->coder.finished())) {
    changed_.wait(lock);
    return false;
  }

  stream& s = *stream_;
  size_t packets = 0;
  for (const slice_in_flight& slice : s.in_flight) packets += slice.packets;
  const bool may_send = packets < window_packets && !s.coder.finished();
  const clock::time_point due =
      may_send ? s.next_frame
               : s.last_progress + (first_timeout + round_trip(s.last_latency)) *
                                       (1 << std::min(s.timeouts, most_doublings));
  if (clock::now() < due) {
    changed_.wait_until(lock, due);
    return false;
  }
  if (may_send) return true;

  // A lost last packet is never reported.
  ++s.timeouts;
  while (s.coder.finished() && !s.in_flight.empty()) {
    s.coder.slice_lost(s.in_flight.front().name);
    s.in_flight.pop_front();
  }
  changed_.notify_all();
  return true;
}

coded_slice desktop::next_packets() {
  stream& s = *stream_;
  const std::optional slice = s.coder.next_slice();
  if (!slice) return {};
  coded_slice packets = to_packets(
      *slice, {.subsession_id = subsession_, .ack_request = true, .payload_bytes = s.payload_size});

  // The transmit service gives this byte back with the slice's result.
  constexpr int flight_shift = 24;
  const uint8_t flight = next_flight_++;
  for (auto& [tag, payload] : packets) {
    tag = (tag & ~(uint64_t{0xFF} << flight_shift)) | uint64_t{flight} << flight_shift;
  }
  if (tamper_) std::exchange(tamper_, nullptr)(packets);
  s.in_flight.push_back({flight, *slice, packets.size()});
  s.last_progress = clock::now();
  if (slice->is_last_slice) s.next_frame = s.last_progress + s.frame_interval;
  return packets;
}

}  // namespace zarko::testbed
