#pragma once

#include <QMetaObject>
#include <QObject>

#include <utility>

#if defined(__SANITIZE_THREAD__)
#define ORVANE_QUEUED_CALL_HAND_OVER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVANE_QUEUED_CALL_HAND_OVER 1
#endif
#endif

#ifdef ORVANE_QUEUED_CALL_HAND_OVER
#include <pthread.h>
#include <sanitizer/tsan_interface.h>

#include <cstdint>
#endif

namespace orvane::transport {

namespace queued_call_detail {

#ifdef ORVANE_QUEUED_CALL_HAND_OVER
// ThreadSanitizer cannot see Qt hand a queued call to the receiver's thread
// (Qt is not instrumented and its queue's locks are futexes), so the call
// itself carries the hand-over: moved into Qt's slot object last, it
// releases at its own address there, which is where the call acquires
// when it runs (or is dropped). That orders what the poster did before
// posting, and nothing else, before the call. The copies it passes through
// on the poster's stack release nothing. Whichever thread lets go of the
// slot object last destroys the call (Qt counts the references out of
// sight), so the call releases there again once it has run, and the
// destruction acquires.
class HandOver {
public:
    HandOver() = default;
    HandOver(HandOver&&) noexcept
    {
        if (!on_own_stack())
            __tsan_release(this);
    }
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;
    HandOver& operator=(HandOver&&) = delete;
    ~HandOver() { take(); }
    void take() { __tsan_acquire(this); }
    void hand_back() { __tsan_release(this); }

private:
    bool on_own_stack() const
    {
        thread_local const auto stack = [] {
            pthread_attr_t attributes;
            void* low = nullptr;
            size_t size = 0;
            if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
                pthread_attr_getstack(&attributes, &low, &size);
                pthread_attr_destroy(&attributes);
            }
            const auto begin = reinterpret_cast<std::uintptr_t>(low);
            return std::make_pair(begin, begin + size);
        }();
        const auto address = reinterpret_cast<std::uintptr_t>(this);
        return address >= stack.first && address < stack.second;
    }
};

// Orders what a call did before it ends before what its waiting poster
// does once it is back.
class Done {
public:
    Done() : token_(new char) {}
    Done(const Done&) = delete;
    Done& operator=(const Done&) = delete;
    ~Done() { delete token_; }
    void signal() const { __tsan_release(token_); }
    void wait() const { __tsan_acquire(token_); }

private:
    char* const token_;
};
#else
class HandOver {
public:
    void take() {}
    void hand_back() {}
};
class Done {
public:
    void signal() const {}
    void wait() const {}
};
#endif

// Moved into Qt's slot object as one piece: the hand-over is declared last,
// so it is moved (and released) after the call itself, and destroyed (and
// acquired) before it.
template <typename Call>
struct Queued {
    Call call;
    HandOver hand_over;
    void operator()()
    {
        hand_over.take();
        call();
        hand_over.hand_back();
    }
};

}  // namespace queued_call_detail

// Queues call on context's thread (dropped when context is gone first). The
// realtime code's calls to another thread go through here, so that
// ThreadSanitizer sees their hand-over.
template <typename Call>
void queue_call(QObject* context, Call call)
{
    QMetaObject::invokeMethod(context, queued_call_detail::Queued<Call>{std::move(call), {}},
                              Qt::QueuedConnection);
}

// Runs call on context's thread, which must be another one, and waits for it.
template <typename Call>
void call_and_wait(QObject* context, Call call)
{
    const queued_call_detail::Done done{};
    auto run = [&call, &done] {
        call();
        done.signal();
    };
    QMetaObject::invokeMethod(context, queued_call_detail::Queued<decltype(run)>{std::move(run), {}},
                              Qt::BlockingQueuedConnection);
    done.wait();
}

}  // namespace orvane::transport
