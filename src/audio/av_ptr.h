#pragma once
// One owner type for every FFmpeg object. FFmpeg frees its objects in two styles:
// `av_free(void*)` and `avcodec_free_context(AVCodecContext**)` (which also nulls the pointer).
// AvDeleter<Free> calls either style, so every allocation goes into a std::unique_ptr at the line
// that makes it, and no exception path can leak it.

#include <memory>
#include <type_traits>

namespace orv::audio {

template <auto Free>
struct AvDeleter {
    template <class T>
    void operator()(T* p) const noexcept {
        // Test the T* form first: T** converts to void*, so av_free would accept &p too.
        if constexpr (std::is_invocable_v<decltype(Free), T*>) {
            Free(p);
        } else {
            Free(&p);
        }
    }
};

// AvPtr<AVFrame, av_frame_free> frame(av_frame_alloc());
template <class T, auto Free>
using AvPtr = std::unique_ptr<T, AvDeleter<Free>>;

}  // namespace orv::audio
