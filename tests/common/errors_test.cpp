// The error report a failed job shows: the chain told once, innermost cause first.
#include <gtest/gtest.h>

#include <new>
#include <set>

#include "common/errors.h"

namespace orv {
namespace {

// Throws `outer` with `inner` nested, and returns what was caught.
std::exception_ptr chain(const Error& inner, const Error& outer) {
    // throw_with_nested stores the exception being handled, so outer has to be thrown inside the
    // handler of inner. The returned exception_ptr keeps both alive after the handlers end.
    try {
        try {
            throw inner;
        } catch (...) {
            std::throw_with_nested(outer);
        }
    } catch (...) {
        return std::current_exception();
    }
    // Never reached, since the inner block always throws; it gives every path a return value.
    return {};
}

TEST(ErrorReport, TellsTheChainInnermostFirstEndingWithTheFailingError) {
    // Each link gets its own kind's words in front, and "This led to:" joins cause to consequence.
    const std::string report =
        error_report(chain(Error(ErrorKind::Unreadable, "Permission denied: '/a/b.wav'"),
                           Error(ErrorKind::CannotWrite, "Could not write '/a/b.txt'")));
    EXPECT_EQ(report,
              "Cannot read: Permission denied: '/a/b.wav'\n\nThis led to:\n\n"
              "Cannot write: Could not write '/a/b.txt'");
}

TEST(ErrorReport, ACauseQuotedByItsErrorIsNotToldTwice) {
    const std::string decoder = "avformat_open_input() failed: Invalid data";
    // The outer message already contains the decoder's text, so the report leaves out the nested
    // link and its joining line, and the kind's words appear once.
    const std::exception_ptr e =
        chain(Error(ErrorKind::NotDecodable, decoder),
              Error(ErrorKind::NotDecodable, "Could not read audio: x.mp3\n\n" + decoder));
    const std::string report = error_report(e);
    EXPECT_EQ(report, "Not decodable: Could not read audio: x.mp3\n\n" + decoder);
    EXPECT_EQ(error_kind(e), ErrorKind::NotDecodable);
}

TEST(ErrorReport, ErrorsThatAreNotOursHaveAKindToo) {
    // A standard exception outside Error counts as Internal, with its what() text after the kind's
    // words; bad_alloc alone here maps to OutOfMemory. A thrown int has no what(), so a fixed
    // phrase stands in.
    EXPECT_EQ(error_report(std::make_exception_ptr(std::out_of_range("idx"))),
              "Internal error: idx");
    EXPECT_EQ(error_kind(std::make_exception_ptr(std::bad_alloc())), ErrorKind::OutOfMemory);
    EXPECT_EQ(error_kind(std::make_exception_ptr(42)), ErrorKind::Internal);
    EXPECT_EQ(error_report(std::make_exception_ptr(42)),
              "Internal error: an error of an unknown kind");
}

TEST(ErrorKindWords, EveryKindHasItsOwnWords) {
    // Listed by hand: a new kind is checked only once it is added here.
    const ErrorKind kinds[] = {ErrorKind::NotFound,       ErrorKind::NotSupported,
                               ErrorKind::Unreadable,     ErrorKind::NotDecodable,
                               ErrorKind::BadProbeValue,  ErrorKind::CannotWrite,
                               ErrorKind::WouldOverwrite, ErrorKind::Stopped,
                               ErrorKind::OutOfMemory,    ErrorKind::Internal};
    // The set compares the text, not the pointers, so two kinds with the same words would leave it
    // smaller than the list.
    std::set<std::string_view> words;
    for (const ErrorKind k : kinds) words.insert(error_kind_words(k));
    EXPECT_EQ(words.size(), std::size(kinds));
}

}  // namespace
}  // namespace orv
