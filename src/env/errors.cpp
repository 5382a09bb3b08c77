/*
 * Turns a caught exception and the causes nested in it into one text. The chain is walked
 * recursively from the failing error inwards, then joined in reverse, so the root cause is printed
 * first.
 */
#include "env/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

namespace orv {

std::string error_kind(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Error*>(&e)) return own->kind();
    const char* mangled = typeid(e).name();
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free as the deleter; if it fails, the
    // mangled name is returned.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

namespace {

// Collects the chain outermost first.
void collect(std::exception_ptr p, std::vector<std::string>& out) {
    try {
        std::rethrow_exception(p);
    } catch (const std::exception& e) {
        out.push_back(error_kind(e) + ": " + e.what());
        // std::throw_with_nested adds this base. Its pointer is null when no exception was being
        // handled at the throw, and null must not be rethrown.
        if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) {
            if (nested->nested_ptr()) collect(nested->nested_ptr(), out);
        }
    } catch (...) {
        out.push_back("UnknownError: an error of an unknown kind");
    }
}

}  // namespace

std::string error_report(std::exception_ptr error) {
    std::vector<std::string> chain;
    collect(std::move(error), chain);
    std::string report;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!report.empty()) {
            report +=
                "\n\nThe above exception was the direct cause of the following exception:\n\n";
        }
        report += *it;
    }
    return report;
}

}  // namespace orv
