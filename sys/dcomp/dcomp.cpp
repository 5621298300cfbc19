/*
 * Keeps trees of visuals in memory, each object with a pending and a committed state. The table's
 * setters change the pending state, commit copies it over for one device's visuals, and
 * read_committed walks the committed side into a flat list in root coordinates. Handles are plain
 * object pointers, looked up in g_objects before they are used, with one mutex over all devices. A
 * visual released while a committed tree still involves it is only marked, and the next commit
 * destroys it.
 */
#include "sys/dcomp/dcomp.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

namespace {

// The literal is too large for std::int32_t, hence the cast. The result is negative, and callers
// test for anything other than 0.
constexpr std::int32_t kInvalidArg = static_cast<std::int32_t>(0x80070057u);

struct Object;

// What a visual shows; one copy is pending, one committed.
struct VisualState {
    // An opaque pointer, stored and handed back but never dereferenced or owned here.
    void* content = nullptr;
    float offset_x = 0;
    float offset_y = 0;
    bool has_clip = false;
    // Left, top, right, bottom in the visual's own coordinates; meaningful only with has_clip.
    float clip[4] = {0, 0, 0, 0};
    std::vector<Object*> children;  // bottom to top
};

struct Object {
    enum Kind { device, visual } kind;
    void* render_device = nullptr;
    // The device of a visual; null for a device itself, which is how commit passes over devices.
    Object* owner = nullptr;
    VisualState pending;
    VisualState committed;
    // A visual has at most one pending parent, and this link must agree with that parent's
    // pending.children. The committed pair changes only in commit.
    Object* pending_parent = nullptr;
    Object* committed_parent = nullptr;
    bool released = false;  // the caller let go; kept while a committed tree still shows it
};

std::mutex g_mutex;
// Owns the objects. Like the helpers that take no lock themselves, it may be touched only with
// g_mutex held, and that mutex is not recursive.
std::set<Object*> g_objects;

bool live(void* p, Object::Kind kind)
{
    auto* o = static_cast<Object*>(p);
    // Membership is tested first, so a handle that is not in the set is refused without being
    // read.
    return g_objects.count(o) && o->kind == kind && !o->released;
}

void destroy(Object* o)
{
    // Invalidates the set's iterator to this object, so loops over g_objects gather their victims
    // first and destroy them afterwards.
    g_objects.erase(o);
    delete o;
}

void detach_children(Object* o)
{
    // The children live on without a parent; the committed tree keeps its links until the next
    // commit.
    for (Object* c : o->pending.children)
        c->pending_parent = nullptr;
    o->pending.children.clear();
}

std::int32_t create_visual(void* device, void** visual)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!visual || !live(device, Object::device))
        return kInvalidArg;
    auto* v = new Object{Object::visual, nullptr, static_cast<Object*>(device), {}, {}};
    g_objects.insert(v);
    *visual = v;
    return 0;
}

std::int32_t set_content(void* visual, void* content)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!live(visual, Object::visual))
        return kInvalidArg;
    static_cast<Object*>(visual)->pending.content = content;
    return 0;
}

void* content_of(void* visual)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Gives the pending content, not the committed one. Null can mean either no content or a
    // refused handle.
    return live(visual, Object::visual) ? static_cast<Object*>(visual)->pending.content : nullptr;
}

std::int32_t add_visual(void* parent_p, void* child_p, std::int32_t insert_above, void* reference_p)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!live(parent_p, Object::visual) || !live(child_p, Object::visual) || parent_p == child_p)
        return kInvalidArg;
    auto* parent = static_cast<Object*>(parent_p);
    auto* child = static_cast<Object*>(child_p);
    // A child must be removed before it can move to another parent. Both must share a device,
    // since commit copies one device's visuals and would otherwise publish half a tree.
    if (child->pending_parent || parent->owner != child->owner)
        return kInvalidArg;
    // Climbs from the new parent to its root. If the child is met on the way, adding it would
    // close a loop and collect would recurse without end.
    for (Object* up = parent; up; up = up->pending_parent)
        if (up == child)
            return kInvalidArg;  // no cycles
    auto& list = parent->pending.children;
    if (reference_p) {
        // The reference must already be a child of this parent. With children A, B and reference
        // A, adding C gives A, C, B when insert_above is set and C, A, B when it is not.
        auto it = std::find(list.begin(), list.end(), static_cast<Object*>(reference_p));
        if (it == list.end())
            return kInvalidArg;
        list.insert(insert_above ? it + 1 : it, child);
    } else if (insert_above) {
        list.insert(list.begin(), child);
    } else {
        list.push_back(child);
    }
    child->pending_parent = parent;
    return 0;
}

std::int32_t remove_visual(void* parent_p, void* child_p)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!live(parent_p, Object::visual) || !live(child_p, Object::visual))
        return kInvalidArg;
    auto* parent = static_cast<Object*>(parent_p);
    auto* child = static_cast<Object*>(child_p);
    auto& list = parent->pending.children;
    auto it = std::find(list.begin(), list.end(), child);
    if (it == list.end())
        return kInvalidArg;
    list.erase(it);
    child->pending_parent = nullptr;
    return 0;
}

std::int32_t set_offset(void* visual, float value, bool x)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!live(visual, Object::visual))
        return kInvalidArg;
    (x ? static_cast<Object*>(visual)->pending.offset_x : static_cast<Object*>(visual)->pending.offset_y) = value;
    return 0;
}

std::int32_t set_offset_x(void* visual, float x)
{
    return set_offset(visual, x, true);
}

std::int32_t set_offset_y(void* visual, float y)
{
    return set_offset(visual, y, false);
}

std::int32_t set_clip(void* visual, float left, float top, float right, float bottom)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!live(visual, Object::visual))
        return kInvalidArg;
    // Each call replaces the whole clip; no entry of the table turns has_clip off again.
    auto& state = static_cast<Object*>(visual)->pending;
    state.has_clip = true;
    state.clip[0] = left;
    state.clip[1] = top;
    state.clip[2] = right;
    state.clip[3] = bottom;
    return 0;
}

std::int32_t commit(void* device)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!live(device, Object::device))
        return kInvalidArg;
    auto* d = static_cast<Object*>(device);
    std::vector<Object*> gone;
    for (Object* o : g_objects) {
        if (o->owner != d)
            continue;
        if (o->released)
            gone.push_back(o);
        // Copies the child lists too. Release had already unlinked a released visual from the
        // pending side, so after this loop no committed list names it and it can be destroyed.
        o->committed = o->pending;
        o->committed_parent = o->pending_parent;
    }
    for (Object* o : gone)
        destroy(o);
    return 0;
}

void collect(const Object* parent, float x, float y, bool has_clip, const float* clip,
             std::vector<OrvaneDCompCommitted>& out)
{
    // Here x and y are the parent's offset from the root. Under a parent at 10, 20, a child offset
    // by 5, 5 lands at 15, 25, and its clip 0, 0, 100, 50 becomes 15, 25, 115, 75. An inherited
    // clip ending at 100 on the right cuts that to 100.
    for (const Object* c : parent->committed.children) {
        const VisualState& s = c->committed;
        OrvaneDCompCommitted e{};
        e.visual = const_cast<Object*>(c);
        e.content = s.content;
        e.offset_x = x + s.offset_x;
        e.offset_y = y + s.offset_y;
        float cut[4] = {0, 0, 0, 0};
        bool cut_set = has_clip;
        if (has_clip)
            std::copy(clip, clip + 4, cut);
        if (s.has_clip) {
            const float own[4] = {e.offset_x + s.clip[0], e.offset_y + s.clip[1], e.offset_x + s.clip[2],
                                  e.offset_y + s.clip[3]};
            // The intersection takes the larger left and top and the smaller right and bottom.
            // Clips that do not meet leave left beyond right or top beyond bottom, with has_clip
            // still 1.
            if (cut_set) {
                cut[0] = std::max(cut[0], own[0]);
                cut[1] = std::max(cut[1], own[1]);
                cut[2] = std::min(cut[2], own[2]);
                cut[3] = std::min(cut[3], own[3]);
            } else {
                std::copy(own, own + 4, cut);
            }
            cut_set = true;
        }
        e.has_clip = cut_set ? 1 : 0;
        e.clip_left = cut[0];
        e.clip_top = cut[1];
        e.clip_right = cut[2];
        e.clip_bottom = cut[3];
        // Pushed before its children, so a parent lies beneath them in the list.
        out.push_back(e);
        collect(c, e.offset_x, e.offset_y, cut_set, cut, out);
    }
}

std::int32_t read_committed(void* root, OrvaneDCompCommitted* entries, std::int32_t capacity, std::int32_t* count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Does not use live(), so a released root kept for its committed tree can still be read. A
    // capacity of 0 with null entries just asks for the count.
    if (!count || capacity < 0 || (capacity > 0 && !entries) || !g_objects.count(static_cast<Object*>(root)) ||
        static_cast<Object*>(root)->kind != Object::visual)
        return kInvalidArg;
    std::vector<OrvaneDCompCommitted> out;
    // Starts at 0, 0 without a clip, so the root's own offset and clip are not applied.
    collect(static_cast<Object*>(root), 0, 0, false, nullptr, out);
    *count = std::int32_t(out.size());
    std::copy_n(out.begin(), std::min<std::size_t>(out.size(), std::size_t(capacity)), entries);
    return 0;
}

std::int32_t live_objects()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::int32_t n = 0;
    for (Object* o : g_objects)
        n += o->released ? 0 : 1;
    return n;
}

void release(void* object)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto* o = static_cast<Object*>(object);
    // An unknown handle or a second release is ignored. This covers a visual released after its
    // device has taken it along.
    if (!g_objects.count(o) || o->released)
        return;
    if (o->kind == Object::device) {
        // A device's visuals go with it.
        std::vector<Object*> children;
        for (Object* c : g_objects)
            if (c->owner == o)
                children.push_back(c);
        for (Object* c : children)
            destroy(c);
        destroy(o);
        return;
    }
    if (o->pending_parent) {
        auto& list = o->pending_parent->pending.children;
        list.erase(std::remove(list.begin(), list.end(), o), list.end());
        o->pending_parent = nullptr;
    }
    detach_children(o);
    // Still on screen in a committed tree: it goes at the device's next commit.
    bool shown = o->committed_parent != nullptr;
    // A visual without a committed parent may itself be the root of a committed tree, so it is
    // kept as long as a child was committed under it.
    for (Object* c : g_objects)
        if (c->committed_parent == o)
            shown = true;
    if (shown)
        o->released = true;
    else
        destroy(o);
}

// Filled by position, so the order must follow the struct. set_content and remove_visual share a
// signature, as do the two offset setters, and swapping either pair would still compile.
const OrvaneDCompApi g_api = {&create_visual, &set_content,  &content_of, &release,        &add_visual,
                              &remove_visual, &set_offset_x, &set_offset_y, &set_clip,     &commit,
                              &read_committed, &live_objects};

}  // namespace

// C linkage and default visibility let the loader find the function by its plain name.
extern "C" __attribute__((visibility("default"))) std::int32_t DCompositionCreateDevice(void* render_device,
                                                                                       const OrvaneDCompApi** api,
                                                                                       void** device)
{
    if (!render_device || !api || !device)
        return kInvalidArg;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto* d = new Object{Object::device, render_device, nullptr, {}, {}};
    g_objects.insert(d);
    *api = &g_api;
    *device = d;
    return 0;
}
