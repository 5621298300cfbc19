#include "sys/dcomp/dcomp.h"

#include <mutex>
#include <set>
#include <vector>

namespace {

constexpr std::int32_t kInvalidArg = static_cast<std::int32_t>(0x80070057u);

struct Object {
    enum Kind { device, visual } kind;
    void* render_device = nullptr;
    Object* owner = nullptr;
    void* content = nullptr;
};

std::mutex g_mutex;
std::set<Object*> g_objects;

bool live(void* p, Object::Kind kind)
{
    auto* o = static_cast<Object*>(p);
    return g_objects.count(o) && o->kind == kind;
}

std::int32_t create_visual(void* device, void** visual)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!visual || !live(device, Object::device))
        return kInvalidArg;
    auto* v = new Object{Object::visual, nullptr, static_cast<Object*>(device), nullptr};
    g_objects.insert(v);
    *visual = v;
    return 0;
}

std::int32_t set_content(void* visual, void* content)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!live(visual, Object::visual))
        return kInvalidArg;
    static_cast<Object*>(visual)->content = content;
    return 0;
}

void* content_of(void* visual)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return live(visual, Object::visual) ? static_cast<Object*>(visual)->content : nullptr;
}

void release(void* object)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto* o = static_cast<Object*>(object);
    if (!g_objects.erase(o))
        return;
    if (o->kind == Object::device) {
        // A device's visuals go with it.
        std::vector<Object*> children;
        for (Object* c : g_objects)
            if (c->owner == o)
                children.push_back(c);
        for (Object* c : children) {
            g_objects.erase(c);
            delete c;
        }
    }
    delete o;
}

const OrvaneDCompApi g_api = {&create_visual, &set_content, &content_of, &release};

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t DCompositionCreateDevice(void* render_device,
                                                                                       const OrvaneDCompApi** api,
                                                                                       void** device)
{
    if (!render_device || !api || !device)
        return kInvalidArg;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto* d = new Object{Object::device, render_device, nullptr, nullptr};
    g_objects.insert(d);
    *api = &g_api;
    *device = d;
    return 0;
}
