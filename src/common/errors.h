#pragma once
// Errors that reach the job boundary. Stages throw orv::Error (or a std exception); a failure with
// a cause is thrown with std::throw_with_nested so the boundary can tell the whole chain.
//
// Thread-safe: everything here is pure.

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orv {

// What went wrong, as a user can act on it. The words for each are in error_kind_words().
enum class ErrorKind {
    NotFound,        // nothing at the path
    NotSupported,    // something is there, but not what the tool can work on (a pipe, a rate too
                     // high)
    Unreadable,      // the file is there but cannot be opened or read
    NotDecodable,    // no audio could be decoded from it
    BadProbeValue,   // the probe gave a value the report needs as a number, and it is not one
    CannotWrite,     // an output could not be written
    WouldOverwrite,  // an output name is taken by something that must not be replaced
    Stopped,         // the job was stopped on request
    OutOfMemory,
    Internal,  // anything else: a fault of this program
};

// The words shown to the user for a kind, e.g. "Not found".
std::string_view error_kind_words(ErrorKind kind);

class Error : public std::runtime_error {
  public:
    Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    ErrorKind kind() const noexcept { return kind_; }

  private:
    ErrorKind kind_;
};

// The kind of any exception: orv::Error's own; std::bad_alloc is OutOfMemory; the rest Internal.
ErrorKind error_kind(const std::exception& e);

// The kind of the outermost error of a caught exception (Internal for one that is not a
// std::exception).
ErrorKind error_kind(std::exception_ptr error);

// The report of a caught error: the chain, innermost cause first, each as "<kind words>: <message>"
// with a blank line and "This led to:" between two, so the last line is always the failing error
// itself. A cause whose whole message is already part of the next error's message is not told
// again.
std::string error_report(std::exception_ptr error);

}  // namespace orv
