/*
 * Turns a caught exception and the causes nested in it into text for the user. error_report has
 * collect unwrap the chain by rethrowing one level after another, with error_kind classifying each
 * std::exception, then joins the links in reverse order. No state is kept between calls.
 */
#include "common/errors.h"

#include <new>
#include <vector>

namespace orv {

std::string_view error_kind_words(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::NotFound:
            return "Not found";
        case ErrorKind::NotSupported:
            return "Not supported";
        case ErrorKind::Unreadable:
            return "Cannot read";
        case ErrorKind::NotDecodable:
            return "Not decodable";
        case ErrorKind::BadProbeValue:
            return "Bad value from ffprobe";
        case ErrorKind::CannotWrite:
            return "Cannot write";
        case ErrorKind::WouldOverwrite:
            return "Refused to overwrite";
        case ErrorKind::Stopped:
            return "Stopped";
        case ErrorKind::OutOfMemory:
            return "Out of memory";
        case ErrorKind::Internal:
            break;
    }
    return "Internal error";
}

ErrorKind error_kind(const std::exception& e) {
    // std::throw_with_nested throws a type derived from the error it is given, so this cast still
    // finds an Error that carries a cause.
    if (const auto* own = dynamic_cast<const Error*>(&e)) return own->kind();
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return ErrorKind::OutOfMemory;
    return ErrorKind::Internal;
}

ErrorKind error_kind(std::exception_ptr error) {
    try {
        // Rethrowing is how an exception_ptr is looked into; it must not be null.
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        return error_kind(e);
    } catch (...) {
        return ErrorKind::Internal;
    }
}

namespace {

struct Link {
    ErrorKind kind;
    std::string message;
};

// The chain, outermost first.
void collect(std::exception_ptr p, std::vector<Link>& out) {
    try {
        std::rethrow_exception(std::move(p));
    } catch (const std::exception& e) {
        out.push_back({error_kind(e), e.what()});
        if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) {
            // The pointer is null when the error was thrown with no exception being handled;
            // rethrowing that would be undefined.
            if (nested->nested_ptr()) collect(nested->nested_ptr(), out);
        }
    } catch (...) {
        out.push_back({ErrorKind::Internal, "an error of an unknown kind"});
    }
}

}  // namespace

std::string error_report(std::exception_ptr error) {
    std::vector<Link> chain;
    collect(std::move(error), chain);
    std::string report;
    for (std::size_t i = chain.size(); i-- > 0;) {
        const Link& link = chain[i];
        // An outer error that quotes its cause in full already tells it.
        if (i > 0 && !link.message.empty() &&
            chain[i - 1].message.find(link.message) != std::string::npos) {
            // With "bad header" inside "a.ogg: bad header", just the outer link is printed. An
            // empty message would be found in any text, hence the check for it.
            continue;
        }
        // Tests the text, not the index, as the innermost link may have been skipped.
        if (!report.empty()) report += "\n\nThis led to:\n\n";
        report += std::string(error_kind_words(link.kind)) + ": " + link.message;
    }
    return report;
}

}  // namespace orv
