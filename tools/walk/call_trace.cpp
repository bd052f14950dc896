// The calls a run makes, as a reader would follow them: linked into a build
// compiled with -finstrument-functions, it records the first entry of each
// function and the return from that entry to its caller, and writes them to
// the file named by WALK_TRACE when the process ends ("E function" and
// "R caller", addresses in hexadecimal; caller 0 when there is none).
// Compiled without instrumentation itself.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace {

struct event {
    char kind;
    void* fn;
};

struct frame {
    void* fn;
    bool first;  // the function's first entry
};

struct trace {
    std::mutex mutex;
    std::unordered_set<void*> seen;
    std::vector<event> events;
    bool on = true;

    // Writes the events once; later calls are not recorded.
    void write() __attribute__((no_instrument_function))
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!on)
            return;
        on = false;
        const char* path = std::getenv("WALK_TRACE");
        if (!path)
            return;
        if (std::FILE* out = std::fopen(path, "w")) {
            for (const event& e : events)
                std::fprintf(out, "%c %p\n", e.kind, e.fn);
            std::fclose(out);
        }
    }
};

trace& the_trace() __attribute__((no_instrument_function));
trace& the_trace()
{
    static trace* t = new trace;  // never destroyed: threads still running at exit may call in
    return *t;
}

thread_local std::vector<frame>* stack = nullptr;

void write_at_exit() __attribute__((no_instrument_function));
void write_at_exit()
{
    the_trace().write();
}

struct registered {
    registered() __attribute__((no_instrument_function)) { std::atexit(write_at_exit); }
} registration;

}  // namespace

extern "C" {

void __cyg_profile_func_enter(void* fn, void*) __attribute__((no_instrument_function));
void __cyg_profile_func_exit(void* fn, void*) __attribute__((no_instrument_function));

void __cyg_profile_func_enter(void* fn, void*)
{
    if (!stack)
        stack = new std::vector<frame>;
    trace& t = the_trace();
    const std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.on)
        return;
    const bool first = t.seen.insert(fn).second;
    if (first)
        t.events.push_back({'E', fn});
    stack->push_back({fn, first});
}

void __cyg_profile_func_exit(void*, void*)
{
    if (!stack || stack->empty())
        return;
    const frame done = stack->back();
    stack->pop_back();
    if (!done.first)
        return;
    trace& t = the_trace();
    const std::lock_guard<std::mutex> lock(t.mutex);
    if (t.on)
        t.events.push_back({'R', stack->empty() ? nullptr : stack->back().fn});
}
}
