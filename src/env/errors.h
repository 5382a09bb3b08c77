#pragma once
// Errors that reach the job boundary. Stages throw orv::Error (or std exceptions); a failure with a
// cause is thrown with std::throw_with_nested so the boundary can print the whole chain.

#include <exception>
#include <stdexcept>
#include <string>

namespace orv {

class Error : public std::runtime_error {
  public:
    // kind: a short class name shown to the user, e.g. "FileNotFoundError".
    Error(std::string kind, const std::string& message)
        : std::runtime_error(message), kind_(std::move(kind)) {}
    const std::string& kind() const noexcept { return kind_; }

  private:
    std::string kind_;
};

// The kind of any exception: orv::Error's own, else the demangled type name.
std::string error_kind(const std::exception& e);

// The report of a caught error: one line "Kind: message" per error in the chain, the innermost
// cause first and the failing error itself last, separated by "\n\nThe above exception was the
// direct cause of the following exception:\n\n" so the last line is always the failing error.
std::string error_report(std::exception_ptr error);

}  // namespace orv
