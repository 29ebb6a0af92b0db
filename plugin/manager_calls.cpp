// The real things behind the plug-in's operations.
#include "plugin/manager_calls.h"

#include "audio/client/soft_client.h"
#include "decoder/decoder.h"
#include "imaging/imaging.h"

namespace zarko {
namespace {

constexpr manager_calls calls{
    .set_display_host = sw_client_ipc_set_display_host,
    .set_topology = zuvo_mgmt_img_set_topology,
    .disable_outgoing_audio =
        [](bool disable) { return soft_hda_client_disable_outgoing_audio(disable ? 1 : 0); },
    .get_connection_quality = zuvo_zarko_data_get_connection_quality,
    .get_statistics = zuvo_mgmt_zarko_data_get_statistics,
};

}  // namespace

const manager_calls& builtin_manager_calls() { return calls; }

}  // namespace zarko
