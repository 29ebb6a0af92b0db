// The status that every operation of the system reports.
#pragma once

#include <cstdint>

namespace zarko {

enum eZUVO_ERR : int32_t {
  ZUVO_SUCCESS = 0,
  ZUVO_ERR_FAILURE = -500,
  ZUVO_ERR_INVALID_PARAM = -501,
  ZUVO_ERR_NULL_POINTER = -502,
  ZUVO_ERR_NOT_READY = -503,  // not initialised, wrong state, or the session is tearing down
  ZUVO_ERR_TIMEOUT = -504,
  ZUVO_ERR_NO_ROOM = -505,    // a queue or table is full
  ZUVO_ERR_NO_BUFFER = -506,  // nothing is available
  ZUVO_ERR_NO_MEMORY = -507,
  ZUVO_ERR_NO_SCRATCH = -508,
  ZUVO_ERR_BAD_HANDLE = -509,
  ZUVO_ERR_NOT_FOUND = -510,
  ZUVO_ERR_NOT_SUPPORTED = -511,
  ZUVO_ERR_BUSY = -512,
  ZUVO_ERR_PENDING = -513,
  ZUVO_ERR_ABORT = -514,
  ZUVO_ERR_NOT_AUTHORIZED = -515,
  ZUVO_ERR_UNDERRUN = -516,      // the audio output ran dry
  ZUVO_ERR_OUT_OF_RANGE = -517,  // a port lies outside its range
  ZUVO_ERR_NO_CERTIFICATE = -518,
};

}  // namespace zarko
