#pragma once
// A stop asked for by the user (Stop, closing the window, Ctrl+C, SIGTERM) ends the work under
// way with this error. Long loops look at the token often enough that every step of a job ends
// within a small fraction of a second of the request, however long the file.
//
// Thread-safe: a stop_token may be read from any thread.

#include <stop_token>

#include "common/errors.h"

namespace orv {

inline void throw_if_stopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw Error(ErrorKind::Stopped, "The job was stopped.");
}

}  // namespace orv
