/*
 * Keeps a map from step names to armed codes; g_any mirrors whether it holds an entry, so that
 * gl_fault() answers without the mutex when nothing is armed.
 */
#include "sys/gl_faults.h"

#include <atomic>
#include <map>
#include <mutex>

namespace orvane::sys {

namespace {

std::mutex g_mutex;
std::map<std::string, HResult> g_faults;
std::atomic<bool> g_any{false};

}  // namespace

void arm_gl_fault(const std::string& step, HResult code)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_faults[step] = code;
    g_any = true;
}

void disarm_gl_fault(const std::string& step)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_faults.erase(step);
    g_any = !g_faults.empty();
}

void clear_gl_faults()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_faults.clear();
    g_any = false;
}

HResult gl_fault(const std::string& step)
{
    // The relaxed load may miss a fault that another thread is arming at this moment.
    if (!g_any.load(std::memory_order_relaxed))
        return kHrOk;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_faults.find(step);
    return it == g_faults.end() ? kHrOk : it->second;
}

}  // namespace orvane::sys
