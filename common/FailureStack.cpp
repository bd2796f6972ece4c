#include "common/FailureStack.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <array>
#include <boost/stacktrace.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <typeinfo>

namespace Velloran {
namespace {

struct Recorded {
    const void* Object = nullptr;
    boost::stacktrace::stacktrace Trace;
};

// A ring of the newest throws; an object's address may come again once it is freed, and
// then the newer throw wins.
struct Ring {
    std::mutex Mutex;
    std::array<Recorded, FailureStack::Kept> Entries;
    size_t Next = 0;
};

Ring& Throws() {
    // Never destroyed: threads may throw while the process exits.
    static Ring* ring = new Ring();
    return *ring;
}

thread_local bool t_recording = false;

// Kept out of line so that the frames to leave out are always this one and the throw entry.
[[gnu::noinline]] void RecordThrow(const void* object, const std::type_info* type) {
    if (t_recording || (type != nullptr && *type == typeid(std::bad_alloc))) {
        return;  // no memory to spare, or a throw from inside the recording itself
    }
    t_recording = true;
    try {
        boost::stacktrace::stacktrace trace(2, FailureStack::MaxFrames);
        Ring& ring = Throws();
        std::lock_guard lock(ring.Mutex);
        ring.Entries[ring.Next] = Recorded{object, std::move(trace)};
        ring.Next = (ring.Next + 1) % ring.Entries.size();
    } catch (...) {
        // the failure goes on without its stack
    }
    t_recording = false;
}

// A new exception object may sit where an old one was: the old stack is not its own.
void ForgetObject(const void* object) {
    Ring& ring = Throws();
    std::lock_guard lock(ring.Mutex);
    for (Recorded& entry : ring.Entries) {
        if (entry.Object == object) {
            entry = Recorded{};
        }
    }
}

// The thrown object an exception_ptr holds (the C++ runtime keeps just that pointer).
const void* ObjectOf(const std::exception_ptr& failure) {
    static_assert(sizeof(std::exception_ptr) == sizeof(void*));
    const void* object = nullptr;
    std::memcpy(&object, static_cast<const void*>(&failure), sizeof object);
    return object;
}

// The frames as text; names, files and lines come from the program's debug information.
std::string Render(const boost::stacktrace::stacktrace& trace) {
    std::string text;
    for (const boost::stacktrace::frame& returnAddress : trace) {
        // Each frame is where a call returns to, which after a call that never returns is
        // already the next function: look up the call itself.
        const boost::stacktrace::frame frame(static_cast<const char*>(returnAddress.address()) - 1);
        std::string name = frame.name();
        if (name.empty()) {
            char address[32];
            std::snprintf(address, sizeof address, "%p", frame.address());
            name = address;
        }
        text += "   at " + name;
        const std::string file = frame.source_file();
        if (!file.empty()) {
            text += " in " + file + ":" + std::to_string(frame.source_line());
        }
        text += "\n";
    }
    return text;
}

// The debug information is read once per thread that looks it up (some tens of MiB, kept
// for the life of the process): every lookup runs on this one thread.
class RenderThread {
public:
    static RenderThread& Instance() {
        // Never destroyed: failures may be described while the process exits.
        static RenderThread* instance = new RenderThread();
        return *instance;
    }

    std::string Run(const boost::stacktrace::stacktrace& trace) {
        std::packaged_task<std::string()> task([&trace] { return Render(trace); });
        std::future<std::string> text = task.get_future();
        {
            std::lock_guard lock(_mutex);
            _tasks.push_back(std::move(task));
        }
        _wake.notify_one();
        return text.get();
    }

private:
    RenderThread() {
        std::thread([this] {
            for (;;) {
                std::packaged_task<std::string()> task;
                {
                    std::unique_lock lock(_mutex);
                    _wake.wait(lock, [this] { return !_tasks.empty(); });
                    task = std::move(_tasks.front());
                    _tasks.pop_front();
                }
                task();
            }
        }).detach();
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::packaged_task<std::string()>> _tasks;
};

std::string StackOf(const void* object) {
    if (object == nullptr) {
        return {};
    }
    boost::stacktrace::stacktrace trace;
    {
        Ring& ring = Throws();
        std::lock_guard lock(ring.Mutex);
        bool found = false;
        // Newest first, so a reused address gives the latest throw.
        for (size_t i = 0; i < ring.Entries.size() && !found; ++i) {
            const Recorded& entry =
                ring.Entries[(ring.Next + ring.Entries.size() - 1 - i) % ring.Entries.size()];
            if (entry.Object == object) {
                trace = entry.Trace;
                found = true;
            }
        }
        if (!found) {
            return {};
        }
    }
    try {
        return RenderThread::Instance().Run(trace);
    } catch (...) {
        return {};  // no thread or no memory: the failure's text goes without its stack
    }
}

std::string Head(std::string type, std::string_view message, const FailureTextStyle& style) {
    if (!message.empty() || !style.OmitEmptyMessage) {
        type += ": ";
        type += message;
    }
    return type;
}

std::string Compose(std::string head, const std::string& stack, std::exception_ptr nested,
                    const FailureTextStyle& style) {
    std::string text = std::move(head);
    if (nested) {
        text += " ---> " + DescribeFailure(nested, style);
        if (!text.ends_with("\n")) {
            text += "\n";
        }
        text += "   --- End of inner exception stack trace ---";
    }
    if (!stack.empty()) {
        text += "\n" + stack;
    }
    return text;
}

}  // namespace

std::string FailureStack::Of(const std::exception_ptr& failure) {
    return failure ? StackOf(ObjectOf(failure)) : std::string();
}

std::string FailureStack::Of(const std::exception& failure) {
    // The most derived object is what was thrown.
    return StackOf(dynamic_cast<const void*>(&failure));
}

std::string DescribeFailure(const std::exception& failure, const FailureTextStyle& style) {
    std::exception_ptr nested;
    if (const auto* holder = dynamic_cast<const std::nested_exception*>(&failure)) {
        nested = holder->nested_ptr();
    }
    return Compose(Head(TypeName(typeid(failure)), failure.what(), style),
                   FailureStack::Of(failure), nested, style);
}

std::string DescribeFailure(std::exception_ptr failure, const FailureTextStyle& style) {
    if (!failure) {
        return {};
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return DescribeFailure(e, style);
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (type == nullptr) {
            return std::string(style.UnknownFailure);
        }
        return Compose(Head(TypeName(*type), style.NoMessage, style), FailureStack::Of(failure),
                       nullptr, style);
    }
}

}  // namespace Velloran

// Every throw passes here first: its stack is recorded, then the runtime's own throw runs.
// Every exception object is made here, so a stack recorded for an earlier object at the
// same address is dropped.
namespace __cxxabiv1 {
extern "C" void* __cxa_allocate_exception(size_t size) noexcept {
    using Allocate = void* (*)(size_t);
    static const Allocate runtimeAllocate =
        reinterpret_cast<Allocate>(::dlsym(RTLD_NEXT, "__cxa_allocate_exception"));
    void* object = runtimeAllocate(size);
    try {
        Velloran::ForgetObject(object);
    } catch (...) {
        // a lock that cannot be taken leaves at worst an old stack beside the failure
    }
    return object;
}

extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type,
                                         void (*destructor)(void*)) {
    Velloran::RecordThrow(object, type);
    using Throw = void (*)(void*, std::type_info*, void (*)(void*));
    static const Throw runtimeThrow = reinterpret_cast<Throw>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    runtimeThrow(object, type, destructor);
    __builtin_unreachable();
}
}  // namespace __cxxabiv1
