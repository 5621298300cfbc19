#pragma once

#include <cstdint>

class QObject;

namespace orvane::platform {

// Which kind of window an event or a piece of work belongs to. Kept per
// thread; 0 in every new thread.
enum ViewKind : std::int32_t {
    ViewKindNone = 0,
    ViewKindPreviewTile = 1,
    ViewKindControlWindow = 2,
    ViewKindMainWindow = 3,
};

// Name of the dynamic property that marks a widget (or reply) with its kind.
inline constexpr char view_kind_property[] = "diagnosticViewKind";

std::int32_t current_view_kind();
// Sets the calling thread's kind and returns the previous one.
std::int32_t exchange_view_kind(std::int32_t kind);
// First dynamic "diagnosticViewKind" property found on `object` or its
// parents, as an integer; 0 if none.
std::int32_t view_kind_of(const QObject* object);

// Switches the thread's kind for the lifetime of the scope.
class ViewKindScope {
public:
    explicit ViewKindScope(std::int32_t kind) : previous_(exchange_view_kind(kind)) {}
    ~ViewKindScope() { exchange_view_kind(previous_); }
    ViewKindScope(const ViewKindScope&) = delete;
    ViewKindScope& operator=(const ViewKindScope&) = delete;

    std::int32_t previous() const { return previous_; }

private:
    std::int32_t previous_;
};

}  // namespace orvane::platform
