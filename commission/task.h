// Steps over a line written once for both of its drivers: each step is a
// C++20 coroutine that waits (co_await) for a request's ending or a pause.
// The window's job suspends there while its event loop goes on; velmor's
// session answers at once, so its steps run to their end within runNow().
// A Task starts when it is awaited (or, the outermost one, when start() is
// called) and hands its value to the one awaiting it when it returns.
// Destroying a Task destroys the steps it is waiting in.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace velmor {

namespace detail {

struct TaskPromiseBase {
    std::coroutine_handle<> continuation;

    std::suspend_always initial_suspend() noexcept { return {}; }
    struct Final {
        bool await_ready() noexcept { return false; }
        template <class Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> done) noexcept {
            const std::coroutine_handle<> next = done.promise().continuation;
            return next ? next : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    void unhandled_exception() { std::terminate(); }
};

template <class T> struct TaskPromise : TaskPromiseBase {
    std::optional<T> value;
    void return_value(T v) { value = std::move(v); }
    T take() { return std::move(*value); }
};

template <> struct TaskPromise<void> : TaskPromiseBase {
    void return_void() {}
    void take() {}
};

} // namespace detail

template <class T = void> class [[nodiscard]] Task {
public:
    struct promise_type : detail::TaskPromise<T> {
        Task get_return_object() {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
    };

    Task() = default;
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    T await_resume() { return handle_.promise().take(); }

    // The outermost task: runs until its first wait.
    void start() { handle_.resume(); }
    bool done() const { return !handle_ || handle_.done(); }
    // The value of an outermost task that has returned.
    T take() { return handle_.promise().take(); }

private:
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    void reset() {
        if (handle_)
            handle_.destroy();
        handle_ = {};
    }

    std::coroutine_handle<promise_type> handle_;
};

// Runs a task whose every wait is answered at once (velmor's blocking
// session) to its end, and gives its value.
template <class T> T runNow(Task<T> task) {
    task.start();
    if (!task.done())
        std::terminate(); // a wait that suspends has no event loop to resume it here
    return task.take();
}

} // namespace velmor
