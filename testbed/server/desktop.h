// The server's display: a picture, and the encoder that the host role lacks.
//
//   const auto screen = std::make_shared<desktop>(draw_desktop());
//   test_server server{{.parts = {screen}}};
//   screen->draw([](picture& image) { image.at(3, 4) = 0xFF0000; });
//   screen->wait_until_exact();
//
// A thread of its own encodes and sends. It asks for every slice to be acknowledged, keeps no more
// packets in flight than the transport can repair, and codes a strip again when one of its slices
// is reported lost or is never heard of. Any thread may call; one mutex guards everything.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "imaging/host_hooks.h"
#include "testbed/encoder/encoder.h"
#include "testbed/server/server.h"

namespace zarko::testbed {

class desktop final : public server_part,
                      public soft_img_hooks,
                      public std::enable_shared_from_this<desktop> {
 public:
  // From 1 to 4096 pixels a side; otherwise this and show throw std::invalid_argument.
  explicit desktop(picture image);

  // The painter may change pixels, but not the size.
  void draw(const std::function<void(picture&)>& painter);
  // A picture of another size starts the exchange with the client over.
  void show(picture image);
  picture snapshot() const;

  // Whether the client came to have acknowledged every pixel of the present picture in time.
  bool wait_until_exact(std::chrono::milliseconds limit = test_server::default_limit);

  // A hostile server: the next slice's packets pass through this before they are sent, and the
  // slice is then treated as any other, coded again if it is refused or never acknowledged.
  void tamper_with_next_slice(std::function<void(coded_slice&)> tamper);

  // ---- server_part
  void configure(key_settings& settings) override;
  void started() override;
  void session_ended() override;

  // ---- soft_img_hooks
  void soft_img_codec_lib_init(encoder_callbacks callbacks) override;
  parameter_block soft_img_encoder_parameters() override;
  eZUVO_ERR soft_img_get_display_info(uint32_t display, host_display& info) override;
  uint8_t soft_img_encoder_sync() override;
  void soft_img_codec_run(const encoder_settings& settings) override;
  void soft_img_encoder_disable() override;
  void soft_img_encoder_slice_result(const slice_outcome& outcome) override;

 private:
  using clock = std::chrono::steady_clock;

  struct slice_in_flight {
    uint8_t flight;
    slice_name name;
    size_t packets;
  };

  // What lasts from one exchange with the client to the next.
  struct stream {
    encoder coder;
    size_t payload_size;
    clock::duration frame_interval;
    clock::time_point next_frame{};

    std::deque<slice_in_flight> in_flight;
    clock::time_point last_progress{};
    unsigned timeouts = 0;           // since the client was last heard
    clock::duration last_latency{};  // from sending a slice to its result, as last reported
  };

  bool matches_layout() const;
  void picture_changed();

  void run();
  // Waits, and says whether a slice is to be sent.
  bool await_turn(std::unique_lock<std::mutex>& lock);
  coded_slice next_packets();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  picture image_;
  uint32_t announced_width_ = 0;
  uint32_t announced_height_ = 0;
  encoder_callbacks callbacks_;
  std::optional<stream> stream_;
  uint8_t subsession_ = 0;
  uint8_t next_flight_ = 0;
  std::function<void(coded_slice&)> tamper_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zarko::testbed
